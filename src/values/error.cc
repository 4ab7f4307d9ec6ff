/*
 * Builds the numbered errors the control throws and turns them into text. Known numbers map to
 * fixed messages and any other number to "Error <n>". DescribeError adds a context, and the
 * exception's own message only when that differs from the standard one.
 */
#include "kepdmx/error.h"

namespace kepdmx {

Error::Error(int number, const std::string& message)
    : std::runtime_error(message), number_(number) {}

// The delegating constructor gives the standard text for the number as the message.
Error::Error(int number) : Error(number, ErrorDescription(number)) {}

std::string ErrorDescription(int number) {
  switch (number) {
    case errc::kOverflow:
      return "Overflow";
    case errc::kSubscriptOutOfRange:
      return "Subscript out of range";
    case errc::kTypeMismatch:
      return "Type mismatch";
    case errc::kFileNotFound:
      return "File not found";
    case errc::kEntryPointNotFound:
      return "Entry point not found";
    default:
      return "Error " + std::to_string(number);
  }
}

void ThrowOverflow() {
  throw Error(errc::kOverflow);
}
void ThrowSubscriptOutOfRange() {
  throw Error(errc::kSubscriptOutOfRange);
}
void ThrowTypeMismatch() {
  throw Error(errc::kTypeMismatch);
}

std::string DescribeError(const Error& e, std::string_view context) {
  const std::string meaning = ErrorDescription(e.number());
  std::string detail(context);
  // An overflow error with context "Channels" gives "error <n>: Overflow (Channels)"; with its own
  // message "x" it gives "(Channels: x)"; with neither, no parentheses.
  if (e.what() != meaning) detail += (detail.empty() ? "" : ": ") + std::string(e.what());
  std::string text = "error " + std::to_string(e.number()) + ": " + meaning;
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace kepdmx
