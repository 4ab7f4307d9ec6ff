// Transmission settings of every universe, shared with the refresh thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "card_map.h"

namespace kepdmx {

inline constexpr int kUniverses = 16;
inline constexpr int kParamRows = card::kParamBlockSize;

struct SettingsState {
  // ParamTable[u][r]: row r of universe u's parameter block.
  std::array<std::array<std::atomic<std::int16_t>, kParamRows>, kUniverses> ParamTable{};
  // 1: the universe's block must be written to its card. Setters write rows
  // first and set the flag last; the engine takes it with exchange(0) before it
  // writes, so a mark made while it writes is seen at the next tick.
  std::array<std::atomic<std::uint8_t>, kUniverses> ParamsDirty{};
  std::atomic<std::int16_t> ChannelCount{0};
};

}  // namespace kepdmx
