#include "posix_system_directory.h"

#include <cstring>

#include "library_directory.h"

namespace kepdmx {

PosixSystemDirectory::PosixSystemDirectory() : path_(ControlLibraryDirectory()) {}

std::uint32_t PosixSystemDirectory::GetSystemDirectoryA(char* buffer, std::uint32_t size) {
  const auto length = static_cast<std::uint32_t>(path_.size());
  if (buffer == nullptr || length >= size) return length + 1;
  std::memcpy(buffer, path_.data(), length);
  buffer[length] = '\0';
  return length;
}

}  // namespace kepdmx
