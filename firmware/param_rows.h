// The rows of a card's parameter block (card::kParamBlock, row r at
// kParamBlock + r): what the control writes into each and the card's firmware
// reads from it. The control's settings keep a universe's block as these rows.
#pragma once

#include <array>

#include "card_map.h"

namespace kepdmx::card {

inline constexpr int kBreakRow = 0;      // break, in units of 2 µs
inline constexpr int kStartCodeRow = 1;  // start code
inline constexpr int kPauseRow = 2;      // pause after the frame, µs
inline constexpr int kCountLowRow = 3;   // slot count, low byte (0 stands for 256)
inline constexpr int kCountHighRow = 4;  // slot count, high byte
inline constexpr int kRepeatRow = 5;     // 0 software repeat, kHardRepeat hardware repeat
inline constexpr int kGapRow = 6;        // gap between slots, µs
inline constexpr int kDirectionRow = 8;  // A16: 0 send, kDirectionReceive receive

// The time rows: µs on the 12 MHz card, scaled by 16/12 on the 16 MHz cards.
inline constexpr std::array<int, 3> kTimeRows{kBreakRow, kPauseRow, kGapRow};

static_assert(kParamBlock + kRepeatRow == kRepeatMode);
static_assert(kParamBlock + kDirectionRow == kDirection);

}  // namespace kepdmx::card
