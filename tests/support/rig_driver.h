// The driver port over an in-process rig of virtual cards, for end-to-end tests
// and benchmarks that run the control against the cards without the shared
// library in between.
#pragma once

#include <cstddef>
#include <span>

#include "kepdmx/card_driver.h"
#include "rig/rig.h"

namespace kepdmx::test {

// Forwards each call to the rig unchanged. A failure the rig reports comes back
// as kepdmx::Error with the same number, as the library's binding hands it on.
class RigDriver final : public CardDriver {
 public:
  explicit RigDriver(kepdmx33::Rig& rig) : rig_(rig) {}

  std::int32_t vbCardAdr(std::int16_t arg) override;
  std::int16_t vbRByte(std::int16_t address, std::int16_t offset) override;
  std::int32_t vbWByte(std::int16_t address, std::int16_t offset, std::int16_t value) override;
  std::int32_t vbDMXStop(std::int16_t address) override;
  std::int16_t vbDMXStart(std::int16_t address) override;
  std::int16_t vbDMXReset(std::int16_t address) override;
  std::int16_t vbDMXResOff(std::int16_t address) override;
  // Through the rig's blocks, as the library's fast paths do.
  void WriteBytes(std::int16_t address, std::span<const CardByte> bytes) override;
  std::size_t ReadBytes(std::int16_t address, std::span<CardByte> bytes) override;

  kepdmx33::Rig& rig() { return rig_; }

 private:
  kepdmx33::Rig& rig_;
};

}  // namespace kepdmx::test
