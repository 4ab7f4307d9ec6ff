// The per-byte defaults of the card driver port's fast paths.
#include "kepdmx/card_driver.h"

namespace kepdmx {

void CardDriver::WriteBytes(std::int16_t address, std::span<const CardByte> bytes) {
  for (const CardByte& b : bytes) vbWByte(address, b.offset, b.value);
}

std::size_t CardDriver::ReadBytes(std::int16_t address, std::span<CardByte> bytes) {
  std::size_t read = 0;
  for (CardByte& b : bytes) {
    b.value = vbRByte(address, b.offset);
    ++read;
    if (b.value < 0 || b.value > 255) break;
  }
  return read;
}

}  // namespace kepdmx
