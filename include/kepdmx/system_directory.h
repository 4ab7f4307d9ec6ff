// Port to the system-directory query: where the driver library is installed.
#pragma once

#include <cstdint>

namespace kepdmx {

class SystemDirectory {
 public:
  virtual ~SystemDirectory() = default;
  // Writes the directory into buffer (size characters at most, without a
  // terminating zero counted) and returns the number of characters written, or
  // the size required when it does not fit.
  virtual std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size) = 0;
};

}  // namespace kepdmx
