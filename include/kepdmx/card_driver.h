// Port to the card driver library: seven functions, one byte or one start/stop
// per call. Card addresses, offsets and values are 16-bit signed integers.
#pragma once

#include <cstdint>

#include "kepdmx/export.h"

namespace kepdmx {

// Every function may throw kepdmx::Error with the number the binding or the
// library reported (a missing library or entry point among them). Callable from
// the host's thread and the timer thread at the same time.
class KEPDMX_API CardDriver {
 public:
  virtual ~CardDriver() = default;

  // Presence check: 0 or less means no driver or no card.
  virtual std::int32_t vbCardAdr(std::int16_t arg) = 0;
  // The byte at offset of the card at address; 0..255 from a sound card.
  virtual std::int16_t vbRByte(std::int16_t address, std::int16_t offset) = 0;
  virtual std::int32_t vbWByte(std::int16_t address, std::int16_t offset, std::int16_t value) = 0;
  // Single-universe cards: halt and run the card's processor.
  virtual std::int32_t vbDMXStop(std::int16_t address) = 0;
  virtual std::int16_t vbDMXStart(std::int16_t address) = 0;
  // Dual-universe cards: hold in reset and release.
  virtual std::int16_t vbDMXReset(std::int16_t address) = 0;
  virtual std::int16_t vbDMXResOff(std::int16_t address) = 0;
};

}  // namespace kepdmx
