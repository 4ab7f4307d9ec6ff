// The control's 16-bit Boolean: True is -1, False is 0.
#pragma once

#include <concepts>
#include <cstdint>

#include "kepdmx/export.h"

namespace kepdmx {

// Built from a C++ bool it holds -1 or 0. Built from a raw 16-bit value it keeps
// that value, so a setter that tests for True with an exact comparison against -1
// keeps its meaning for values that arrive through a binding (1 is not True).
class Bool16 {
 public:
  constexpr Bool16() noexcept = default;
  template <std::same_as<bool> B>
  constexpr Bool16(B b) noexcept : raw_(b ? std::int16_t{-1} : std::int16_t{0}) {}  // NOLINT
  constexpr explicit Bool16(std::int16_t raw) noexcept : raw_(raw) {}

  constexpr std::int16_t raw() const noexcept { return raw_; }
  // Exactly True (-1), as the setters test it.
  constexpr bool IsTrue() const noexcept { return raw_ == -1; }
  // Any non-zero value, as a conversion to a truth value reads it.
  constexpr bool IsNonZero() const noexcept { return raw_ != 0; }

  friend constexpr bool operator==(Bool16, Bool16) noexcept = default;

 private:
  std::int16_t raw_ = 0;
};

inline constexpr Bool16 kTrue{true};
inline constexpr Bool16 kFalse{false};

}  // namespace kepdmx
