// The failure of a driver call: an error number, as the C interface hands it on.
#pragma once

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

}  // namespace kepdmx33
