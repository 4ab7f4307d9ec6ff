// Output and input levels of every universe and their flags, shared between the
// host's thread (Send, Receive) and the refresh thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "card_map.h"
#include "settings/settings_state.h"

namespace kepdmx {

// Level of channel ch of universe u lives at index ch * 16 + u.
constexpr std::size_t LevelIndex(int ch, int u) {
  return static_cast<std::size_t>(ch) * kUniverses + static_cast<std::size_t>(u);
}

struct ChannelBuffers {
  std::array<std::atomic<std::uint8_t>, card::kChannels * kUniverses> OutputBuffer{};
  std::array<std::atomic<std::uint8_t>, card::kChannels * kUniverses> InputBuffer{};
  std::array<std::atomic<std::uint8_t>, kUniverses> OutputDirty{};
  std::array<std::atomic<std::uint8_t>, kUniverses> SendRequested{};
  std::array<std::atomic<std::uint8_t>, kUniverses> ReceiveEnabled{};
};

// What went wrong inside ticks, for diagnostics: a tick's error has no caller.
// Each counter is read on its own; relaxed order suffices for counts.
struct TickDiagnostics {
  std::atomic<std::uint64_t> ticks{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<int> lastErrorNumber{0};
  std::atomic<std::uint64_t> skippedBusyCards{0};
  std::atomic<std::uint64_t> skippedInFlux{0};  // universes whose card type is not yet theirs
};

}  // namespace kepdmx
