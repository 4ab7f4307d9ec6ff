// The system-directory query on Linux: the directory the driver library has to
// be installed in.
#pragma once

#include <cstdint>
#include <string>

#include "kepdmx/system_directory.h"

namespace kepdmx {

// The directory that holds the control library itself (without a trailing
// slash): the control finds the driver library there through its RUNPATH
// ($ORIGIN). Determined once, at construction; empty if it cannot be found.
class PosixSystemDirectory final : public SystemDirectory {
 public:
  PosixSystemDirectory();

  // When the directory and a terminating zero fit into size bytes, writes both
  // and returns the number of characters (without the zero). Otherwise writes
  // nothing and returns the size required, the terminating zero included. Never
  // writes more than size bytes.
  std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size) override;

 private:
  std::string path_;
};

}  // namespace kepdmx
