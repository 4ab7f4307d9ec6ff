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

using kepdmx::DescribeError;

}  // namespace dmxhost
