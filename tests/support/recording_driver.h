// A driver fake that records every call in order and keeps a memory window per
// card address, for tests of the exact call sequences.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kepdmx/card_driver.h"

namespace kepdmx::test {

struct DriverCall {
  std::string fn;  // "vbCardAdr", "vbRByte", ...
  std::int16_t address = 0;
  std::int16_t offset = 0;
  std::int16_t value = 0;
  friend bool operator==(const DriverCall&, const DriverCall&) = default;
};

class RecordingDriver : public CardDriver {
 public:
  std::int32_t vbCardAdr(std::int16_t arg) override;
  std::int16_t vbRByte(std::int16_t address, std::int16_t offset) override;
  std::int32_t vbWByte(std::int16_t address, std::int16_t offset, std::int16_t value) override;
  std::int32_t vbDMXStop(std::int16_t address) override;
  std::int16_t vbDMXStart(std::int16_t address) override;
  std::int16_t vbDMXReset(std::int16_t address) override;
  std::int16_t vbDMXResOff(std::int16_t address) override;

  // Card memory as the fake keeps it (16-bit cells, so time-scaled values show whole).
  std::int16_t& at(std::int16_t address, std::int16_t offset);
  std::vector<DriverCall> calls() const;
  void clearCalls();
  // Calls of one function only.
  std::vector<DriverCall> callsOf(const std::string& fn) const;

  // Behaviour a test may set.
  std::int32_t presence = 1;                  // vbCardAdr result
  std::set<std::int16_t> cards;               // addresses whose memory retains writes
  std::optional<std::pair<int, int>> failAt;  // (call number from 1, error number)
  std::map<std::pair<std::int16_t, std::int16_t>, std::int16_t> readOverride;

 protected:
  void Record(const DriverCall& call);

 private:
  mutable std::mutex mutex_;
  std::vector<DriverCall> calls_;
  std::map<std::int16_t, std::array<std::int16_t, 0x1000>> memory_;
};

}  // namespace kepdmx::test
