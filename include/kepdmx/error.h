// Failures of the control: an exception that carries a runtime error number.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kepdmx/export.h"

namespace kepdmx {

// Error numbers the control's own steps raise. Host services and the driver
// report numbers of their own, which pass through unchanged.
namespace errc {
inline constexpr int kOverflow = 6;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kFileNotFound = 53;         // driver library missing
inline constexpr int kEntryPointNotFound = 453;  // driver function missing
}  // namespace errc

class KEPDMX_API Error : public std::runtime_error {
 public:
  Error(int number, const std::string& message);
  explicit Error(int number);  // message from ErrorDescription(number)
  int number() const noexcept { return number_; }

 private:
  int number_;
};

// Short English meaning of a runtime error number ("Overflow", ...).
KEPDMX_API std::string ErrorDescription(int number);
// "error N: meaning (context)", with the error's own message after the context
// when it says more than the meaning.
KEPDMX_API std::string DescribeError(const Error& e, std::string_view context);

[[noreturn]] KEPDMX_API void ThrowOverflow();
[[noreturn]] KEPDMX_API void ThrowSubscriptOutOfRange();
[[noreturn]] KEPDMX_API void ThrowTypeMismatch();

}  // namespace kepdmx
