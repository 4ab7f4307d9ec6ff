/*
 * Implements the recording driver. Every call goes through Record, which appends it under the
 * mutex and may throw a scripted failure. Memory is kept per address in 4096 cells created on
 * first touch. Only addresses in cards retain writes, and reads of other addresses give 255,
 * unless readOverride names the address and offset, which wins over both.
 */
#include "support/recording_driver.h"

#include "kepdmx/error.h"

namespace kepdmx::test {

void RecordingDriver::Record(const DriverCall& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  // The count runs from the last clearCalls. With failAt {3, 9}, the third call is recorded and
  // then throws error 9.
  if (failAt && static_cast<int>(calls_.size()) == failAt->first) {
    throw Error(failAt->second, "driver call failed");
  }
}

std::int16_t& RecordingDriver::at(std::int16_t address, std::int16_t offset) {
  std::lock_guard lock(mutex_);
  auto it = memory_.find(address);
  if (it == memory_.end()) it = memory_.emplace(address, std::array<std::int16_t, 0x1000>{}).first;
  // The offset is masked to 12 bits: 0x1005 reaches cell 5, and -1 reaches 0xFFF.
  return it->second[static_cast<std::size_t>(offset) & 0xFFF];
}

std::int32_t RecordingDriver::vbCardAdr(std::int16_t arg) {
  Record({"vbCardAdr", arg, 0, 0});
  return presence;
}

std::int16_t RecordingDriver::vbRByte(std::int16_t address, std::int16_t offset) {
  Record({"vbRByte", address, offset, 0});
  {
    std::lock_guard lock(mutex_);
    auto o = readOverride.find({address, offset});
    if (o != readOverride.end()) return o->second;
  }
  if (!cards.count(address)) return 255;
  return at(address, offset);
}

std::int32_t RecordingDriver::vbWByte(std::int16_t address, std::int16_t offset,
                                      std::int16_t value) {
  Record({"vbWByte", address, offset, value});
  // A throwing Record leaves memory unchanged. A write to an address outside cards is recorded and
  // dropped, yet still reports 1.
  if (cards.count(address)) at(address, offset) = value;
  return 1;
}

std::int32_t RecordingDriver::vbDMXStop(std::int16_t address) {
  Record({"vbDMXStop", address, 0, 0});
  return 1;
}

std::int16_t RecordingDriver::vbDMXStart(std::int16_t address) {
  Record({"vbDMXStart", address, 0, 0});
  return 1;
}

std::int16_t RecordingDriver::vbDMXReset(std::int16_t address) {
  Record({"vbDMXReset", address, 0, 0});
  return 1;
}

std::int16_t RecordingDriver::vbDMXResOff(std::int16_t address) {
  Record({"vbDMXResOff", address, 0, 0});
  return 1;
}

std::vector<DriverCall> RecordingDriver::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingDriver::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<DriverCall> RecordingDriver::callsOf(const std::string& fn) const {
  // Filters a snapshot from calls(), so the mutex is not held during the loop.
  std::vector<DriverCall> out;
  for (const auto& c : calls()) {
    if (c.fn == fn) out.push_back(c);
  }
  return out;
}

}  // namespace kepdmx::test
