// The card address table that discovery fills, shared with the refresh thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "settings/settings_state.h"

namespace kepdmx {

struct CardTable {
  std::atomic<std::uint8_t> UniverseCount{0};                       // universes in use, 0..16
  std::array<std::atomic<std::int16_t>, kUniverses> CardAddress{};  // base address per universe
};

}  // namespace kepdmx
