#include "kepdmx/property_value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kepdmx/error.h"
#include "kepdmx/numeric.h"

namespace kepdmx {
namespace {

// Text that reads as a whole number or a decimal fraction ("12", " -3.5 ").
std::optional<double> ParseNumber(const std::string& s) {
  const char* begin = s.c_str();
  while (*begin == ' ') ++begin;
  if (*begin == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE) return std::nullopt;
  while (*end == ' ') ++end;
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The value as a number, as the numeric conversions see it; nothing when it is
// not a number (empty, or text that does not read as one).
std::optional<double> AsNumber(const PropertyValue& v) {
  return std::visit(
      [](const auto& x) -> std::optional<double> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Bool16>) {
          return static_cast<double>(x.raw());
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ParseNumber(x);
        } else {
          return static_cast<double>(x);
        }
      },
      v);
}

}  // namespace

Bool16 PropertyToBoolean(const PropertyValue& v) {
  if (const auto* b = std::get_if<Bool16>(&v)) return *b;
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (*s == "True") return kTrue;
    if (*s == "False") return kFalse;
  }
  const auto n = AsNumber(v);
  if (!n) ThrowTypeMismatch();
  return Bool16(*n != 0.0);
}

std::uint8_t PropertyToByte(const PropertyValue& v) {
  const auto n = AsNumber(v);
  if (!n) ThrowTypeMismatch();
  return ToByte(*n);
}

std::int16_t PropertyToInteger(const PropertyValue& v) {
  const auto n = AsNumber(v);
  if (!n) ThrowTypeMismatch();
  return ToInteger(*n);
}

std::string PropertyToText(const PropertyValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, Bool16>) {
          return x.IsNonZero() ? "True" : "False";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_floating_point_v<T>) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(x));
          return buf;
        } else {
          return std::to_string(static_cast<long long>(x));
        }
      },
      v);
}

}  // namespace kepdmx
