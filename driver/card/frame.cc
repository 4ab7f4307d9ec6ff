/*
 * Computes a frame's period and reads a card's parameter rows into start code, slot count and
 * timings, scaling a 16 MHz card's time rows back to microseconds.
 */
#include "card/frame.h"

#include <algorithm>

#include "param_rows.h"

namespace kepdmx33 {

namespace {

using kepdmx::card::kBreakRow;
using kepdmx::card::kCountHighRow;
using kepdmx::card::kCountLowRow;
using kepdmx::card::kGapRow;
using kepdmx::card::kPauseRow;
using kepdmx::card::kStartCodeRow;

// Keeps the low 8 bits, as the card's byte-wide memory holds them.
std::uint8_t LowByte(std::int16_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

double Frame::PeriodUs() const {
  // For 512 slots with no gap, a 176 µs break and no pause: 44 × 513 + 176 + 8 = 22756 µs.
  return (slotGapUs + kSlotTimeUs) * (slotCount + 1) + breakUs + markAfterBreakUs + pauseUs;
}

std::chrono::steady_clock::duration Frame::Period() const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::micro>(PeriodUs()));
}

int DecodeSlotCount(std::uint8_t low, std::uint8_t high) {
  // (255,3) gives 1023 here, which the cap turns into 512.
  const int count = 256 * high + (low == 0 ? 256 : low);
  return std::min(count, kMaxSlots);
}

Frame DecodeFrame(CardModel model, const ParamRows& rows) {
  // A time row in µs; a 16 MHz card counts in units of 12/16 µs.
  const double unitUs = IsSixteenMHz(model) ? 12.0 / 16.0 : 1.0;
  // A negative row counts as 0; a 16 MHz row of 340 gives 255 µs.
  auto time = [&](int row) { return std::max<int>(rows[row], 0) * unitUs; };

  Frame frame;
  frame.startCode = LowByte(rows[kStartCodeRow]);
  frame.slotCount = DecodeSlotCount(LowByte(rows[kCountLowRow]), LowByte(rows[kCountHighRow]));
  // The break row holds half the break: a 12 MHz row of 88 gives 176 µs.
  frame.breakUs = 2 * time(kBreakRow);
  frame.pauseUs = time(kPauseRow);
  frame.slotGapUs = time(kGapRow);
  return frame;
}

}  // namespace kepdmx33
