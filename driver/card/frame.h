// One DMX512 frame as a virtual card transmits it, and how a card's firmware
// reads its timing and framing from the parameter block.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "card/card_model.h"

namespace kepdmx33 {

inline constexpr int kMaxSlots = 512;
inline constexpr double kMarkAfterBreakUs = 8.0;
inline constexpr double kSlotTimeUs = 44.0;  // start bit, 8 data bits, 2 stop bits at 250 kbit/s

// The parameter block 0x3F0..0x3FF as the card holds it: row r at 0x3F0 + r,
// with the true 16-bit value the driver was given (the 16 MHz time rows reach
// 340, above what a byte holds).
using ParamRows = std::array<std::int16_t, 16>;

struct Frame {
  std::int16_t address = 0;  // base address of the transmitting card
  int universe = 0;          // universe within the card: 0, or 1 for a dual card's second
  std::uint8_t startCode = 0;
  int slotCount = 0;                            // 1..512
  std::array<std::uint8_t, kMaxSlots> slots{};  // levels of slots 0 .. slotCount - 1, 0 beyond
  double breakUs = 0;
  double markAfterBreakUs = kMarkAfterBreakUs;
  double slotGapUs = 0;  // gap between consecutive slots
  double pauseUs = 0;    // pause after the frame, before the next break
  std::chrono::steady_clock::time_point timestamp{};

  // Time from this frame's break to the next one's, in µs:
  // (gap + 44) × (slots + 1) + break + mark after break + pause.
  double PeriodUs() const;
  // The same on the cards' clock, truncated to its resolution: the time a card
  // in hardware repeat waits from one frame to the next.
  std::chrono::steady_clock::duration Period() const;
};

// The slot count of the two channel-count rows: 256 × high + low, where a low
// row of 0 stands for 256; capped at 512. (0,1) → 512, (255,1) → 511,
// (0,0) → 256, (1,0) → 1.
int DecodeSlotCount(std::uint8_t low, std::uint8_t high);

// Framing and timing of a frame as the firmware of the model reads the block.
// The 12 MHz card takes its time rows in µs (the break row in units of 2 µs);
// the 16 MHz cards hold them scaled by 16/12, which this undoes. Rows other than
// the time rows count with their low byte, as the card's memory holds them.
// Address, universe, slots and timestamp are left for the caller.
Frame DecodeFrame(CardModel model, const ParamRows& rows);

}  // namespace kepdmx33
