// A failure of dmxhost itself (a bad command, a file that cannot be used), as
// opposed to kepdmx::Error, which the control raises with its error number.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kepdmx/error.h"

namespace dmxhost {

class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "error N: meaning (context)", with the error's own message after the context
// when it says more than the meaning.
inline std::string DescribeError(const kepdmx::Error& e, std::string_view context) {
  const std::string meaning = kepdmx::ErrorDescription(e.number());
  std::string detail(context);
  if (e.what() != meaning) detail += (detail.empty() ? "" : ": ") + std::string(e.what());
  std::string text = "error " + std::to_string(e.number()) + ": " + meaning;
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace dmxhost
