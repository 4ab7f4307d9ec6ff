// A card driver that answers every call at once and allocates nothing: writes,
// starts and stops succeed, reads give 0. What is left of a tick over it is the
// engine's own work.
#pragma once

#include <cstdint>

#include "kepdmx/card_driver.h"

namespace kepdmx::test {

class QuietDriver final : public CardDriver {
 public:
  std::int32_t vbCardAdr(std::int16_t) override { return 1; }
  std::int16_t vbRByte(std::int16_t, std::int16_t) override { return 0; }
  std::int32_t vbWByte(std::int16_t, std::int16_t, std::int16_t) override { return 1; }
  std::int32_t vbDMXStop(std::int16_t) override { return 1; }
  std::int16_t vbDMXStart(std::int16_t) override { return 1; }
  std::int16_t vbDMXReset(std::int16_t) override { return 1; }
  std::int16_t vbDMXResOff(std::int16_t) override { return 1; }
};

}  // namespace kepdmx::test
