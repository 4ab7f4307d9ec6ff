// The firmware images of the three card types, in their storage form: a text of
// two characters per byte, uppercase hexadecimal digits ending in a blank tail.
// The texts are generated from the 8051 assembly sources beside this file.
#pragma once

#include <cstdint>
#include <string_view>

namespace kepdmx::firmware {

extern const std::string_view kFirmwareA12;  // 382 bytes, 764 characters
extern const std::string_view kFirmwareA16;  // 530 bytes, 1060 characters
extern const std::string_view kFirmwareD2;   // 1010 bytes, 2020 characters

// Number of bytes of an image: the number of character pairs.
constexpr int ImageSize(std::string_view text) {
  return static_cast<int>(text.size() / 2);
}

// Byte i of an image: pair i read as a hexadecimal number; a pair of two blanks
// gives 0, a digit and a blank the value of that digit.
std::uint8_t DecodePair(std::string_view text, int i);

}  // namespace kepdmx::firmware
