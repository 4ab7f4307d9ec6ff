/*
 * Narrows numbers to byte, 16-bit and 32-bit integers, throwing the overflow error when the result
 * does not fit. Doubles are rounded half to even before the range check, so 2.5 gives 2 and 3.5
 * gives 4. Integer inputs are checked without rounding. The 16-bit add, subtract and multiply work
 * in 64 bits and check only the final result.
 */
#include "kepdmx/numeric.h"

#include <cmath>

#include "kepdmx/error.h"

namespace kepdmx {
namespace {

// Rounds and checks against [lo, hi]; NaN and infinities overflow too.
std::int64_t RoundChecked(double v, double lo, double hi) {
  if (!std::isfinite(v)) ThrowOverflow();
  // Rounding comes before the check, so 255.4 still converts to a byte, while 255.5 rounds to 256
  // and overflows.
  const double r = RoundHalfEven(v);
  if (r < lo || r > hi) ThrowOverflow();
  return static_cast<std::int64_t>(r);
}

std::int16_t Checked16(std::int64_t v) {
  if (v < -32768 || v > 32767) ThrowOverflow();
  return static_cast<std::int16_t>(v);
}

}  // namespace

double RoundHalfEven(double v) noexcept {
  const double floor = std::floor(v);
  const double diff = v - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1.0;
  // Exact halves go to the even neighbour: 4.5 gives 4, and -2.5 gives -2 because its floor, -3,
  // is odd.
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

std::uint8_t ToByte(double v) {
  return static_cast<std::uint8_t>(RoundChecked(v, 0, 255));
}
std::int16_t ToInteger(double v) {
  return static_cast<std::int16_t>(RoundChecked(v, -32768, 32767));
}
std::int32_t ToLong(double v) {
  return static_cast<std::int32_t>(RoundChecked(v, -2147483648.0, 2147483647.0));
}

std::uint8_t NarrowToByte(std::int64_t v) {
  if (v < 0 || v > 255) ThrowOverflow();
  return static_cast<std::uint8_t>(v);
}
std::int16_t NarrowToInteger(std::int64_t v) {
  return Checked16(v);
}

std::int16_t Add16(std::int32_t a, std::int32_t b) {
  return Checked16(static_cast<std::int64_t>(a) + b);
}
std::int16_t Sub16(std::int32_t a, std::int32_t b) {
  return Checked16(static_cast<std::int64_t>(a) - b);
}
std::int16_t Mul16(std::int32_t a, std::int32_t b) {
  // Both factors widen to 64 bits first, so 300 * 200 = 60000 throws instead of wrapping.
  return Checked16(static_cast<std::int64_t>(a) * b);
}

}  // namespace kepdmx
