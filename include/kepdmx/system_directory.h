// Port to the system-directory query: where the driver library is installed.
#pragma once

#include <string>

#include "kepdmx/export.h"

namespace kepdmx {

class KEPDMX_API SystemDirectory {
 public:
  virtual ~SystemDirectory() = default;
  // The directory, without a trailing separator; empty when it cannot be found.
  virtual std::string Path() = 0;
};

}  // namespace kepdmx
