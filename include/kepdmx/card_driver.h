// Port to the card driver library: seven functions, one byte or one start/stop
// per call, and optional fast paths over them. Card addresses, offsets and
// values are 16-bit signed integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kepdmx/export.h"

namespace kepdmx {

// One byte of a card's memory window: its offset and its value.
struct CardByte {
  std::int16_t offset = 0;
  std::int16_t value = 0;
};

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

  // Fast paths. Each default is the per-byte calls it stands for, so a driver
  // that overrides nothing sees exactly those calls in that order; a driver
  // may do the same work in fewer steps, with the same effect.

  // vbWByte(address, b.offset, b.value) for each byte in order; the first that
  // throws ends the block (the bytes before it are stored).
  virtual void WriteBytes(std::int16_t address, std::span<const CardByte> bytes);
  // b.value = vbRByte(address, b.offset) for each byte in order, except that a
  // read giving a value outside 0..255 (a faulty card) ends the block after
  // it. Returns the number of values read, that one included.
  virtual std::size_t ReadBytes(std::int16_t address, std::span<CardByte> bytes);
  // The calls between BeginTick and EndTick on this thread are one refresh of
  // the cards: the driver may hold what they cause (network packets) until
  // EndTick and hand it on together. By default nothing is held.
  virtual void BeginTick() {}
  virtual void EndTick() {}
};

}  // namespace kepdmx
