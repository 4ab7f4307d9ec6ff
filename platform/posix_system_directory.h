// The system-directory query on Linux: the directory the driver library has to
// be installed in.
#pragma once

#include <string>

#include "kepdmx/system_directory.h"

namespace kepdmx {

// The directory that holds the control library itself (without a trailing
// slash): the control finds the driver library there through its RUNPATH
// ($ORIGIN). Determined once, at construction; empty if it cannot be found.
class PosixSystemDirectory final : public SystemDirectory {
 public:
  PosixSystemDirectory();

  std::string Path() override { return path_; }

 private:
  std::string path_;
};

}  // namespace kepdmx
