// A new control with cards placed by hand in the tables, over a recording
// driver that can act in the middle of a cycle, as the host's thread would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <span>
#include <vector>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "refresh/refresh_engine.h"
#include "support/control_stack.h"
#include "support/error_number.h"
#include "support/recording_driver.h"

namespace kepdmx::test {

// Runs a test's step once, right after a given byte was read or written, on the
// thread of that call: the host's thread stepping in at an exact point of a cycle.
class HookedDriver : public RecordingDriver {
 public:
  std::int32_t vbWByte(std::int16_t address, std::int16_t offset, std::int16_t value) override {
    const std::int32_t result = RecordingDriver::vbWByte(address, offset, value);
    After(offset);
    return result;
  }
  std::int16_t vbRByte(std::int16_t address, std::int16_t offset) override {
    const std::int16_t result = RecordingDriver::vbRByte(address, offset);
    After(offset);
    return result;
  }
  // With recordBlocks, each fast-path call is recorded too, before the per-byte
  // calls it makes: "WriteBytes" or "ReadBytes" with the first offset and the
  // number of bytes as value, "BeginTick" and "EndTick".
  void WriteBytes(std::int16_t address, std::span<const CardByte> bytes) override {
    if (recordBlocks) Record(BlockCall("WriteBytes", address, bytes.front().offset, bytes.size()));
    RecordingDriver::WriteBytes(address, bytes);
  }
  std::size_t ReadBytes(std::int16_t address, std::span<CardByte> bytes) override {
    if (recordBlocks) Record(BlockCall("ReadBytes", address, bytes.front().offset, bytes.size()));
    return RecordingDriver::ReadBytes(address, bytes);
  }
  void BeginTick() override {
    if (recordBlocks) Record({"BeginTick", 0, 0, 0});
  }
  void EndTick() override {
    if (recordBlocks) Record({"EndTick", 0, 0, 0});
  }
  bool recordBlocks = false;

  void OnceAt(std::int16_t offset, std::function<void()> step) {
    offset_ = offset;
    step_ = std::move(step);
  }

 private:
  static DriverCall BlockCall(const char* fn, std::int16_t address, std::int16_t offset,
                              std::size_t count) {
    return {fn, address, offset, static_cast<std::int16_t>(count)};
  }
  void After(std::int16_t offset) {
    if (!step_ || offset != offset_) return;
    auto step = std::move(step_);
    step_ = nullptr;
    step();
  }
  std::int16_t offset_ = 0;
  std::function<void()> step_;
};

inline void PrintTo(const DriverCall& c, std::ostream* os) {
  *os << c.fn << "(" << c.address << ", 0x" << std::hex << c.offset << std::dec << ", " << c.value
      << ")";
}

inline DriverCall Stop(std::int16_t a) {
  return {"vbDMXStop", a, 0, 0};
}
inline DriverCall Start(std::int16_t a) {
  return {"vbDMXStart", a, 0, 0};
}
inline DriverCall Write(std::int16_t a, int offset, int value) {
  return {"vbWByte", a, static_cast<std::int16_t>(offset), static_cast<std::int16_t>(value)};
}
inline DriverCall Read(std::int16_t a, int offset) {
  return {"vbRByte", a, static_cast<std::int16_t>(offset), 0};
}

// Calls in order, for building an expected sequence.
class Calls : public std::vector<DriverCall> {
 public:
  Calls& Add(const DriverCall& c) {
    push_back(c);
    return *this;
  }
  Calls& Block(std::int16_t a, std::vector<int> rows) {
    rows.resize(card::kParamBlockSize, 0);
    for (int r = 0; r < card::kParamBlockSize; ++r) Add(Write(a, card::kParamBlock + r, rows[r]));
    return *this;
  }
  // 512 writes from base, channel ch getting level(ch).
  Calls& Levels(std::int16_t a, int base, const std::function<int(int)>& level) {
    for (int ch = 0; ch < card::kChannels; ++ch) Add(Write(a, base + ch, level(ch)));
    return *this;
  }
  Calls& Reads(std::int16_t a, int base) {
    for (int ch = 0; ch < card::kChannels; ++ch) Add(Read(a, base + ch));
    return *this;
  }
};

class RefreshTest : public ::testing::Test, public ControlStack<HookedDriver> {
 protected:
  RefreshTest() {
    dmx.UserControl_Initialize();
    dmx.UserControl_InitProperties();
  }

  // A card of the type at universe u, as discovery and initialisation leave it;
  // a dual card takes u and u + 1. The universes in use grow to cover it.
  void Place(int u, std::uint8_t type, std::int16_t address) {
    ModDMX& m = ModuleOf(runtime);
    const int n = type == card::kTypeD2 ? 2 : 1;
    for (int i = u; i < u + n && i < kUniverses; ++i) {
      m.cards.CardAddress[i] = address;
      m.cardState.Identify(i, type, address);
    }
    if (m.cards.UniverseCount < u + n) {
      m.cards.UniverseCount = static_cast<std::uint8_t>(std::min(u + n, kUniverses));
    }
    driver.cards.insert(address);
  }
  void Tick() { TimerTick(runtime); }
  // The calls of one tick.
  std::vector<DriverCall> TickCalls() {
    driver.clearCalls();
    Tick();
    return driver.calls();
  }
  ModDMX& m() { return ModuleOf(runtime); }
  std::uint8_t In(int ch, int u) { return m().buffers.InputBuffer[LevelIndex(ch, u)]; }
  std::uint8_t Out(int ch, int u) { return m().buffers.OutputBuffer[LevelIndex(ch, u)]; }
};

}  // namespace kepdmx::test
