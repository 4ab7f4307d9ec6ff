#include "kepdmx/error.h"

namespace kepdmx {

Error::Error(int number, const std::string& message)
    : std::runtime_error(message), number_(number) {}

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

}  // namespace kepdmx
