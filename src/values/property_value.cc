#include "kepdmx/property_value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "kepdmx/error.h"
#include "kepdmx/numeric.h"

namespace kepdmx {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The text without the blanks and tabs around it.
std::string_view Trimmed(const std::string& s) {
  std::string_view v(s);
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number: sign, digits with at most one decimal point (at least one
// digit), and an optional exponent ("12", "-3.5", ".5", "2.5e1"), with blanks
// or tabs around it. Nothing else reads as a number: no hexadecimal forms, no
// infinity or NaN. A number too large for a double is infinite, so that its
// conversion overflows however large it is; one too small is 0.
std::optional<double> ParseNumber(const std::string& s) {
  const std::string_view text = Trimmed(s);
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  int digits = 0;
  int pointAt = -1;       // digits before the decimal point
  int firstNonZero = -1;  // index among the digits
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      if (firstNonZero < 0 && text[i] != '0') firstNonZero = digits;
      ++digits;
    } else if (text[i] == '.' && pointAt < 0) {
      pointAt = digits;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (pointAt < 0) pointAt = digits;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);  // far beyond any double
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  if (firstNonZero < 0) return negative ? -0.0 : 0.0;

  // The number is 0.d... x 10^order: decide overflow and underflow on that,
  // then let the library convert what a double holds.
  const long order = exponent + pointAt - firstNonZero;
  if (order > 400) return negative ? -HUGE_VAL : HUGE_VAL;
  if (order < -400) return negative ? -0.0 : 0.0;
  // from_chars takes no plus sign; the text is known to be a decimal number.
  const std::size_t from = text[0] == '+' ? 1 : 0;
  double v = 0;
  const auto result = std::from_chars(text.data() + from, text.data() + text.size(), v);
  if (result.ec == std::errc::result_out_of_range) {
    if (order <= 0) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// A truth value, in any letter case, with blanks or tabs around it.
std::optional<bool> ParseTruth(const std::string& s) {
  const std::string_view text = Trimmed(s);
  auto equalsIgnoringCase = [&](std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  if (equalsIgnoringCase("true")) return true;
  if (equalsIgnoringCase("false")) return false;
  return std::nullopt;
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
    if (const auto truth = ParseTruth(*s)) return Bool16(*truth);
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
