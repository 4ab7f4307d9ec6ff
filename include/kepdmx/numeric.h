// Range-checked conversions and 16-bit arithmetic. Every conversion of a number
// to an integer type rounds half to even; every result outside its type's range
// raises error 6 (overflow).
#pragma once

#include <concepts>
#include <cstdint>

#include "kepdmx/export.h"

namespace kepdmx {

// Nearest whole number, a half to the even one (2.5 -> 2, 3.5 -> 4, -0.5 -> -0).
KEPDMX_API double RoundHalfEven(double v) noexcept;

KEPDMX_API std::uint8_t ToByte(double v);     // 0..255
KEPDMX_API std::int16_t ToInteger(double v);  // -32768..32767
KEPDMX_API std::int32_t ToLong(double v);     // 32-bit signed

KEPDMX_API std::uint8_t NarrowToByte(std::int64_t v);
KEPDMX_API std::int16_t NarrowToInteger(std::int64_t v);

template <std::integral T>
std::uint8_t ToByte(T v) {
  return NarrowToByte(static_cast<std::int64_t>(v));
}
template <std::integral T>
std::int16_t ToInteger(T v) {
  return NarrowToInteger(static_cast<std::int64_t>(v));
}

// 16-bit signed arithmetic with the overflow check.
KEPDMX_API std::int16_t Add16(std::int32_t a, std::int32_t b);
KEPDMX_API std::int16_t Sub16(std::int32_t a, std::int32_t b);
KEPDMX_API std::int16_t Mul16(std::int32_t a, std::int32_t b);

}  // namespace kepdmx
