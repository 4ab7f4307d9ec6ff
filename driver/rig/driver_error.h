// The failure of a driver call: an error number, as the C interface hands it on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kepdmx33 {

class DriverError : public std::runtime_error {
 public:
  explicit DriverError(int number)
      : std::runtime_error("driver error " + std::to_string(number)), number_(number) {}
  int number() const noexcept { return number_; }

 private:
  int number_;
};

// The failure of a call within a block of byte calls (Rig::WriteBytes,
// Rig::ReadBytes): done calls before it took effect, it and those after it not.
class BlockError : public DriverError {
 public:
  BlockError(int number, std::int32_t done) : DriverError(number), done_(done) {}
  std::int32_t done() const noexcept { return done_; }

 private:
  std::int32_t done_;
};

}  // namespace kepdmx33
