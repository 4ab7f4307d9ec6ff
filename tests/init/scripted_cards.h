// Cards for initialisation tests, on top of the recording driver: each card
// answers like its running firmware (every start writes the card's next scripted
// type report at the type-report byte), reads can be made to differ from what
// was written, and every call is noted with its thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "support/control_stack.h"
#include "support/recording_driver.h"

namespace kepdmx::test {

struct ThreadedCall {
  std::thread::id thread;
  std::string fn;
  std::int16_t address = 0;
};

class ScriptedCards : public RecordingDriver {
 public:
  // A card at address whose starts report these types in turn; the last repeats.
  void AddCard(std::int16_t address, std::vector<std::int16_t> reports) {
    cards.insert(address);
    std::lock_guard lock(mutex_);
    reports_[address] = std::deque<std::int16_t>(reports.begin(), reports.end());
  }
  // The next `times` reads of (address, offset) differ from the memory; -1: every read.
  void Garble(std::int16_t address, std::int16_t offset, int times = 1) {
    std::lock_guard lock(mutex_);
    garbled_[{address, offset}] = times;
  }
  std::vector<ThreadedCall> threadedCalls() const {
    std::lock_guard lock(mutex_);
    return threaded_;
  }

  std::int32_t vbCardAdr(std::int16_t arg) override {
    Note("vbCardAdr", 0);
    return RecordingDriver::vbCardAdr(arg);
  }
  std::int16_t vbRByte(std::int16_t address, std::int16_t offset) override {
    Note("vbRByte", address);
    const std::int16_t v = RecordingDriver::vbRByte(address, offset);
    std::lock_guard lock(mutex_);
    auto it = garbled_.find({address, offset});
    if (it == garbled_.end() || it->second == 0) return v;
    if (it->second > 0) --it->second;
    return static_cast<std::int16_t>((v + 1) & 0xFF);
  }
  std::int32_t vbWByte(std::int16_t address, std::int16_t offset, std::int16_t value) override {
    Note("vbWByte", address);
    return RecordingDriver::vbWByte(address, offset, value);
  }
  std::int32_t vbDMXStop(std::int16_t address) override {
    Note("vbDMXStop", address);
    return RecordingDriver::vbDMXStop(address);
  }
  std::int16_t vbDMXReset(std::int16_t address) override {
    Note("vbDMXReset", address);
    return RecordingDriver::vbDMXReset(address);
  }
  std::int16_t vbDMXStart(std::int16_t address) override {
    Note("vbDMXStart", address);
    const std::int16_t r = RecordingDriver::vbDMXStart(address);
    Report(address);
    return r;
  }
  std::int16_t vbDMXResOff(std::int16_t address) override {
    Note("vbDMXResOff", address);
    const std::int16_t r = RecordingDriver::vbDMXResOff(address);
    Report(address);
    return r;
  }

 private:
  void Note(const char* fn, std::int16_t address) {
    std::lock_guard lock(mutex_);
    threaded_.push_back({std::this_thread::get_id(), fn, address});
  }
  void Report(std::int16_t address) {
    std::int16_t type = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = reports_.find(address);
      if (it == reports_.end() || it->second.empty()) return;
      type = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    at(address, card::kTypeReport) = type;
  }

  mutable std::mutex mutex_;
  std::map<std::int16_t, std::deque<std::int16_t>> reports_;
  std::map<std::pair<std::int16_t, std::int16_t>, int> garbled_;
  std::vector<ThreadedCall> threaded_;
};

// A control on a fresh runtime whose driver holds scripted cards.
class InitTest : public ::testing::Test, public ControlStack<ScriptedCards> {
 protected:
  // The address table as discovery leaves it for these cards.
  void Discovered(std::vector<std::int16_t> addresses) {
    for (std::size_t u = 0; u < addresses.size(); ++u) {
      module().cards.CardAddress[u].store(addresses[u]);
    }
    module().cards.UniverseCount.store(static_cast<std::uint8_t>(addresses.size()));
  }
  std::string InfoText() { return Window().texts["txtInfo"]; }
};

// The extent of every firmware transfer in the calls, in order: a transfer starts
// with the write of offset 0 and runs through consecutive firmware-area writes
// and reads; its extent is the highest offset written plus one.
inline std::vector<int> Transfers(const std::vector<DriverCall>& calls) {
  std::vector<int> out;
  bool inTransfer = false;
  for (const auto& c : calls) {
    const bool firmwareArea = (c.fn == "vbWByte" || c.fn == "vbRByte") && c.offset <= 0x3F1;
    if (c.fn == "vbWByte" && c.offset == 0) {
      out.push_back(1);
      inTransfer = true;
    } else if (inTransfer && firmwareArea) {
      if (c.fn == "vbWByte") out.back() = std::max(out.back(), c.offset + 1);
    } else {
      inTransfer = false;
    }
  }
  return out;
}

// The start and stop calls, in order.
inline std::vector<std::string> StartsAndStops(const std::vector<DriverCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c.fn != "vbRByte" && c.fn != "vbWByte" && c.fn != "vbCardAdr") out.push_back(c.fn);
  }
  return out;
}

}  // namespace kepdmx::test
