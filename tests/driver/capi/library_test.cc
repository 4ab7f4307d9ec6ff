// libkepdmx33.so as a host sees it: loaded by path, the C functions looked up
// by name, configured through KEPDMX33_CONFIG before the first call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kepdmx33/kepdmx33.h"

namespace {

using CardAdrFn = std::int32_t (*)(std::int16_t);
using RByteFn = std::int16_t (*)(std::int16_t, std::int16_t);
using WByteFn = std::int32_t (*)(std::int16_t, std::int16_t, std::int16_t);
using Address32Fn = std::int32_t (*)(std::int16_t);
using Address16Fn = std::int16_t (*)(std::int16_t);
using TakeErrorFn = std::int32_t (*)();
using CardCountFn = std::int32_t (*)();
using CardInfoFn = std::int32_t (*)(std::int32_t, std::int16_t*, std::int32_t*, std::int32_t*,
                                    std::int32_t*);
using FrameCountFn = std::int32_t (*)(std::int16_t, std::int32_t);
using LastFrameFn = std::int32_t (*)(std::int16_t, std::int32_t, std::uint8_t*, std::int32_t*,
                                     std::int32_t*);
using LastFrameTimingFn = std::int32_t (*)(std::int16_t, std::int32_t, double*, double*, double*,
                                           double*);
using SetInputFn = std::int32_t (*)(std::int16_t, std::int32_t, const std::uint8_t*);

class Library : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle_) dlclose(handle_);
    unsetenv("KEPDMX33_CONFIG");
    if (!configPath_.empty()) std::remove(configPath_.c_str());
  }

  // Before Open: the configuration the library is to read at its first call.
  void UseConfig(const std::string& text) {
    // One file per process: CTest runs the cases side by side.
    configPath_ =
        ::testing::TempDir() + "kepdmx33_library_test_" + std::to_string(getpid()) + ".toml";
    std::ofstream(configPath_) << text;
    setenv("KEPDMX33_CONFIG", configPath_.c_str(), 1);
  }

  void Open() {
    handle_ = dlopen(KEPDMX33_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    cardAdr = Get<CardAdrFn>("vbCardAdr");
    rByte = Get<RByteFn>("vbRByte");
    wByte = Get<WByteFn>("vbWByte");
    dmxStop = Get<Address32Fn>("vbDMXStop");
    dmxStart = Get<Address16Fn>("vbDMXStart");
    dmxReset = Get<Address16Fn>("vbDMXReset");
    dmxResOff = Get<Address16Fn>("vbDMXResOff");
    takeError = Get<TakeErrorFn>("kdx33_TakeError");
    cardCount = Get<CardCountFn>("kdx33_CardCount");
    cardInfo = Get<CardInfoFn>("kdx33_CardInfo");
    frameCount = Get<FrameCountFn>("kdx33_FrameCount");
    lastFrame = Get<LastFrameFn>("kdx33_LastFrame");
    lastFrameTiming = Get<LastFrameTimingFn>("kdx33_LastFrameTiming");
    setInput = Get<SetInputFn>("kdx33_SetInput");
    writeBytes = Get<decltype(&kdx33_WriteBytes)>("kdx33_WriteBytes");
    readBytes = Get<decltype(&kdx33_ReadBytes)>("kdx33_ReadBytes");
  }

  template <typename Fn>
  Fn Get(const char* name) {
    void* address = dlsym(handle_, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Fn>(address);
  }

  void* handle_ = nullptr;
  std::string configPath_;
  CardAdrFn cardAdr = nullptr;
  RByteFn rByte = nullptr;
  WByteFn wByte = nullptr;
  Address32Fn dmxStop = nullptr;
  Address16Fn dmxStart = nullptr;
  Address16Fn dmxReset = nullptr;
  Address16Fn dmxResOff = nullptr;
  TakeErrorFn takeError = nullptr;
  CardCountFn cardCount = nullptr;
  CardInfoFn cardInfo = nullptr;
  FrameCountFn frameCount = nullptr;
  LastFrameFn lastFrame = nullptr;
  LastFrameTimingFn lastFrameTiming = nullptr;
  SetInputFn setInput = nullptr;
  decltype(&kdx33_WriteBytes) writeBytes = nullptr;
  decltype(&kdx33_ReadBytes) readBytes = nullptr;
};

TEST_F(Library, ExportsOnlyItsCInterface) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The C++ implementation linked into it stays inside.
  EXPECT_EQ(dlsym(handle_, "_ZN8kepdmx333Rig10DefaultRigEv"), nullptr);
  EXPECT_EQ(dlsym(handle_, "_ZN6kepdmx8firmware12kFirmwareA12E"), nullptr);
}

TEST_F(Library, DefaultRigThroughTheDriverFunctions) {
  unsetenv("KEPDMX33_CONFIG");
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(cardAdr(0), 2);
  EXPECT_EQ(wByte(288, 0x400, 123), 1);
  EXPECT_EQ(rByte(288, 0x400), 123);
  EXPECT_EQ(rByte(256, 0x400), 0);
  EXPECT_EQ(rByte(320, 0x400), 255);  // no card there
  EXPECT_EQ(wByte(320, 0x400, 123), 0);
  EXPECT_EQ(dmxResOff(256), 1);
  EXPECT_EQ(dmxReset(256), 1);
  EXPECT_EQ(dmxStart(288), 1);
  EXPECT_EQ(dmxStop(288), 1);
  EXPECT_EQ(takeError(), 0);

  EXPECT_EQ(cardCount(), 2);
  std::int16_t address = 0;
  std::int32_t type = 0, universes = 0, state = -1;
  ASSERT_EQ(cardInfo(0, &address, &type, &universes, &state), 1);
  EXPECT_EQ(address, 256);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(universes, 2);
  EXPECT_EQ(state, 2);  // held in reset
  ASSERT_EQ(cardInfo(1, &address, &type, nullptr, nullptr), 1);
  EXPECT_EQ(address, 288);
  EXPECT_EQ(type, 128);
  EXPECT_EQ(cardInfo(2, &address, nullptr, nullptr, nullptr), 0);
}

TEST_F(Library, ShowsTheFramesTheCardsTransmit) {
  UseConfig(R"([[card]]
address = 256
type = "D2"
firmware = "loaded"
model = "fast"

[[card]]
address = 288
type = "A12"
firmware = "loaded"
model = "fast"
)");
  ASSERT_NO_FATAL_FAILURE(Open());
  // A 12 MHz frame of 3 slots with start code 0x17.
  const std::int16_t block[16] = {50, 0x17, 10, 3, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) wByte(288, static_cast<std::int16_t>(0x3F0 + r), block[r]);
  for (int ch = 0; ch < 3; ++ch) wByte(288, static_cast<std::int16_t>(0x400 + ch), 10 + ch);
  EXPECT_EQ(frameCount(288, 0), 0);
  EXPECT_EQ(lastFrame(288, 0, nullptr, nullptr, nullptr), 0);
  dmxStart(288);
  EXPECT_EQ(frameCount(288, 0), 1);
  std::vector<std::uint8_t> slots(512, 0xEE);
  std::int32_t slotCount = 0, startCode = 0;
  ASSERT_EQ(lastFrame(288, 0, slots.data(), &slotCount, &startCode), 1);
  EXPECT_EQ(slotCount, 3);
  EXPECT_EQ(startCode, 0x17);
  EXPECT_EQ(slots[0], 10);
  EXPECT_EQ(slots[2], 12);
  EXPECT_EQ(slots[3], 0);
  double breakUs = 0, markUs = 0, gapUs = 0, pauseUs = 0;
  ASSERT_EQ(lastFrameTiming(288, 0, &breakUs, &markUs, &gapUs, &pauseUs), 1);
  EXPECT_DOUBLE_EQ(breakUs, 100);
  EXPECT_DOUBLE_EQ(markUs, 8);
  EXPECT_DOUBLE_EQ(gapUs, 4);
  EXPECT_DOUBLE_EQ(pauseUs, 10);

  // The dual card in software repeat: both universes on each trigger.
  wByte(256, 0x3F5, 64);
  dmxResOff(256);
  wByte(256, 0x3F5, 96);
  wByte(256, 0x3F5, 96);
  EXPECT_EQ(frameCount(256, 0), 2);
  EXPECT_EQ(frameCount(256, 1), 2);
  EXPECT_EQ(frameCount(256, 2), 0);
  EXPECT_EQ(frameCount(320, 0), 0);

  const std::vector<std::uint8_t> input(512, 42);
  EXPECT_EQ(setInput(256, 1, input.data()), 1);
  EXPECT_EQ(rByte(256, 0xC00 + 511), 42);
  EXPECT_EQ(setInput(256, 2, input.data()), 0);
  EXPECT_EQ(setInput(320, 0, input.data()), 0);
  EXPECT_EQ(takeError(), 0);
}

// An emulated 12 MHz card in hardware repeat: the timing of its last frame is
// what its program put on the line, the block's to the microsecond.
TEST_F(Library, AnEmulatedCardReportsTheTimingOfItsLine) {
  UseConfig(
      "[[card]]\naddress = 288\ntype = \"A12\"\nfirmware = \"loaded\"\nmodel = \"emulated\"\n");
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::int16_t block[16] = {50, 0, 10, 3, 0, 128, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) wByte(288, static_cast<std::int16_t>(0x3F0 + r), block[r]);
  dmxStart(288);
  // Frames are complete once the next break has ended: wait for a few.
  for (int wait = 0; wait < 10000 && frameCount(288, 0) < 3; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(frameCount(288, 0), 3);
  double breakUs = 0, markUs = 0, gapUs = 0, pauseUs = 0;
  ASSERT_EQ(lastFrameTiming(288, 0, &breakUs, &markUs, &gapUs, &pauseUs), 1);
  dmxStop(288);
  EXPECT_DOUBLE_EQ(breakUs, 100);
  EXPECT_DOUBLE_EQ(markUs, 8);
  EXPECT_NEAR(gapUs, 4, 1e-9);
  EXPECT_NEAR(pauseUs, 10, 1e-9);
  EXPECT_EQ(takeError(), 0);
}

TEST_F(Library, BlocksOfBytesActAsTheByteCallsTheyStandFor) {
  unsetenv("KEPDMX33_CONFIG");
  ASSERT_NO_FATAL_FAILURE(Open());
  std::vector<kdx33_Byte> bytes;
  for (std::int16_t i = 0; i < 512; ++i) {
    bytes.push_back({static_cast<std::int16_t>(0x400 + i), static_cast<std::int16_t>(i)});
  }
  bytes.push_back({0x1000, 7});  // outside the window: ignored, as by vbWByte
  ASSERT_EQ(writeBytes(288, bytes.data(), static_cast<std::int32_t>(bytes.size())), 513);
  for (std::int16_t i = 0; i < 512; ++i) {
    ASSERT_EQ(rByte(288, static_cast<std::int16_t>(0x400 + i)), i & 0xFF) << i;
  }

  for (kdx33_Byte& byte : bytes) byte.value = -1;
  ASSERT_EQ(readBytes(288, bytes.data(), static_cast<std::int32_t>(bytes.size())), 513);
  for (const kdx33_Byte& byte : bytes) {
    ASSERT_EQ(byte.value, rByte(288, byte.offset)) << byte.offset;
  }

  // Without a card: nothing stored, every value 255; no error either way.
  EXPECT_EQ(writeBytes(320, bytes.data(), 2), 0);
  ASSERT_EQ(readBytes(320, bytes.data(), 2), 2);
  EXPECT_EQ(bytes[0].value, 255);
  EXPECT_EQ(bytes[1].value, 255);
  EXPECT_EQ(bytes[2].value, 2);  // beyond the count
  EXPECT_EQ(writeBytes(288, bytes.data(), 0), 0);
  EXPECT_EQ(writeBytes(288, nullptr, 5), 0);
  EXPECT_EQ(readBytes(288, bytes.data(), -1), 0);
  EXPECT_EQ(readBytes(288, nullptr, 5), 0);
  EXPECT_EQ(takeError(), 0);
}

// A block that triggers the dual card in its middle: the frames carry the
// levels stored before the trigger.
TEST_F(Library, ATriggerInsideABlockSendsTheLevelsBeforeIt) {
  UseConfig("[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = \"loaded\"\nmodel = \"fast\"\n");
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<kdx33_Byte> start = {{0x3F0, 50}, {0x3F3, 4}, {0x3F5, 64}};
  ASSERT_EQ(writeBytes(256, start.data(), 3), 3);
  dmxResOff(256);
  const std::vector<kdx33_Byte> tick = {
      {0x400, 10}, {0x601, 11}, {0x3F5, 96}, {0x400, 20}, {0x601, 21}};
  ASSERT_EQ(writeBytes(256, tick.data(), 5), 5);
  EXPECT_EQ(frameCount(256, 0), 1);
  EXPECT_EQ(frameCount(256, 1), 1);
  std::vector<std::uint8_t> slots(512);
  std::int32_t slotCount = 0;
  ASSERT_EQ(lastFrame(256, 0, slots.data(), &slotCount, nullptr), 1);
  EXPECT_EQ(slotCount, 4);
  EXPECT_EQ(slots[0], 10);
  ASSERT_EQ(lastFrame(256, 1, slots.data(), nullptr, nullptr), 1);
  EXPECT_EQ(slots[1], 11);
  EXPECT_EQ(rByte(256, 0x400), 20);
  EXPECT_EQ(takeError(), 0);
}

// A reader of the frames since a number gets each frame once, with the number
// it goes on from, and the count of those it missed when it fell behind. The
// library keeps frames from the first call on: those before are only numbered.
TEST_F(Library, HandsOverTheFramesSinceANumber) {
  UseConfig("[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = \"loaded\"\nmodel = \"fast\"\n");
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto framesSince = Get<decltype(&kdx33_FramesSince)>("kdx33_FramesSince");
  std::vector<kdx33_FrameRecord> records(8);
  std::uint64_t latest = 99, lost = 99;
  const std::vector<kdx33_Byte> start = {{0x3F0, 50}, {0x3F3, 4}, {0x3F5, 64}};
  ASSERT_EQ(writeBytes(256, start.data(), 3), 3);
  dmxResOff(256);
  auto trigger = [&](int level) {
    wByte(256, 0x400, static_cast<std::int16_t>(level));
    wByte(256, 0x3F5, 96);
  };
  trigger(9);  // before any reader asked
  EXPECT_EQ(framesSince(256, 0, 0, records.data(), 8, &latest, &lost), 0);
  EXPECT_EQ(latest, 1u);
  EXPECT_EQ(lost, 1u);

  for (int level = 1; level <= 3; ++level) trigger(level);
  ASSERT_EQ(framesSince(256, 0, 1, records.data(), 8, &latest, &lost), 3);
  EXPECT_EQ(latest, 4u);
  EXPECT_EQ(lost, 0u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(records[k].number, static_cast<std::uint64_t>(k + 2));
    EXPECT_EQ(records[k].slots[0], k + 1);
    EXPECT_EQ(records[k].slotCount, 4);
    EXPECT_EQ(records[k].startCode, 0);
    EXPECT_GT(records[k].timeNs, 0);
  }
  EXPECT_LE(records[0].timeNs, records[2].timeNs);
  ASSERT_EQ(framesSince(256, 0, 3, records.data(), 8, nullptr, nullptr), 1);
  EXPECT_EQ(records[0].number, 4u);
  EXPECT_EQ(framesSince(256, 0, 0, records.data(), 8, nullptr, &lost), 3);
  EXPECT_EQ(lost, 1u);
  EXPECT_EQ(framesSince(256, 0, 1, records.data(), 2, nullptr, nullptr), 2);  // the capacity
  EXPECT_EQ(framesSince(256, 0, 0, nullptr, 8, &latest, nullptr), 0);
  EXPECT_EQ(latest, 4u);

  // Falling behind by more than the history: the frames missed are counted.
  for (int k = 0; k < KDX33_FRAME_HISTORY + 5; ++k) trigger(k % 256);
  ASSERT_EQ(framesSince(256, 1, 4, records.data(), 8, &latest, &lost), 8);
  EXPECT_EQ(latest, 4u + KDX33_FRAME_HISTORY + 5);
  EXPECT_EQ(lost, 5u);
  EXPECT_EQ(records[0].number, 10u);
  EXPECT_EQ(framesSince(320, 0, 0, records.data(), 8, &latest, &lost), 0);
  EXPECT_EQ(latest, 0u);
  EXPECT_EQ(takeError(), 0);
}

// An emulated card's core under the library's real clock: its program runs
// and its line's last frame shows the block's framing with measured times.
TEST_F(Library, ShowsAnEmulatedCardsCore) {
  UseConfig(R"([[card]]
address = 256
type = "D2"
firmware = "loaded"
model = "fast"

[[card]]
address = 288
type = "A12"
firmware = "loaded"
model = "emulated"
)");
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto coreState = Get<decltype(&kdx33_CardCoreStateSized)>("kdx33_CardCoreStateSized");
  kdx33_CoreState core;
  std::memset(&core, 0xEE, sizeof core);
  EXPECT_EQ(coreState(256, &core, sizeof core), KDX33_NO_CORE);
  EXPECT_EQ(coreState(320, &core, sizeof core), KDX33_NO_CARD);
  EXPECT_EQ(coreState(288, nullptr, sizeof core), KDX33_NO_CARD);
  EXPECT_EQ(coreState(288, &core, sizeof core - 1), KDX33_NO_CARD);
  EXPECT_EQ(core.pc, 0xEEEE) << "nothing written on a refusal";

  // Hardware repeat, 3 slots with start code 0x17, break 100 us, gap 4 us, pause 10 us.
  const std::int16_t block[16] = {50, 0x17, 10, 3, 0, 128, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) wByte(288, static_cast<std::int16_t>(0x3F0 + r), block[r]);
  dmxStart(288);
  ASSERT_EQ(coreState(288, &core, sizeof core), 1);
  EXPECT_EQ(core.state, 1);
  EXPECT_EQ(core.clockHz, 12000000);
  EXPECT_EQ(core.universes, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (frameCount(288, 0) < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  dmxStop(288);
  ASSERT_GE(frameCount(288, 0), 3);

  ASSERT_EQ(coreState(288, &core, sizeof core), 1);
  EXPECT_EQ(core.state, 0);
  EXPECT_EQ(core.clockMs, 0) << "stopped";
  EXPECT_GT(core.machineCycles, 0u);
  EXPECT_DOUBLE_EQ(core.coreMs, static_cast<double>(core.machineCycles) / 1000);
  EXPECT_EQ(core.activity, 0);
  EXPECT_LT(core.pc, 0x400);
  const kdx33_CoreLine& line = core.lines[0];
  EXPECT_EQ(line.frames, static_cast<std::uint64_t>(frameCount(288, 0)));
  EXPECT_EQ(line.slots, 4);
  EXPECT_EQ(line.startCode, 0x17);
  EXPECT_EQ(line.errors, 0);
  EXPECT_GE(line.breakUs, 100);
  EXPECT_GE(line.markAfterBreakUs, 8);
  EXPECT_GE(line.slotGapUs, 4);
  EXPECT_DOUBLE_EQ(line.slotUs, 44 + line.slotGapUs);
  // In hardware repeat the next break follows the pause. A frame the stop
  // found finished, in its pause, has no next break: its pause reads 0.
  if (line.pauseUs > 0) {
    EXPECT_GE(line.pauseUs, 10);
    EXPECT_NEAR(line.periodUs, line.intervalUs, 1) << "hardware repeat: break after break";
  } else {
    EXPECT_GE(line.intervalUs - line.periodUs, 10 - 1) << "the frame before had its pause";
  }
  EXPECT_GT(line.agoMs, 0);
  EXPECT_LE(line.agoMs, core.coreMs);
  // A single card has one line: the second stays as the library left it, zero.
  EXPECT_EQ(core.lines[1].frames, 0u);
  EXPECT_EQ(core.lines[1].slots, 0);
  EXPECT_EQ(core.lines[1].periodUs, 0);
  EXPECT_EQ(takeError(), 0);
}

TEST_F(Library, ABadConfigurationFailsEveryCallWithError48) {
  UseConfig("[[card]]\naddress = 256\ntype = \"X9\"\n");
  ::testing::internal::CaptureStderr();  // the library reads its configuration as it loads
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(cardAdr(0), 0);
  EXPECT_EQ(takeError(), 48);
  EXPECT_EQ(takeError(), 0);  // taken
  EXPECT_EQ(rByte(256, 0x400), 0);
  EXPECT_EQ(wByte(256, 0x400, 1), 0);
  EXPECT_EQ(dmxStart(256), 0);
  EXPECT_EQ(takeError(), 48);
  EXPECT_EQ(dmxStop(256), 0);
  EXPECT_EQ(dmxReset(256), 0);
  EXPECT_EQ(dmxResOff(256), 0);
  EXPECT_EQ(takeError(), 48);
  kdx33_Byte bytes[2] = {{0x400, 1}, {0x401, 2}};
  EXPECT_EQ(writeBytes(256, bytes, 2), 0);
  EXPECT_EQ(takeError(), 48);
  EXPECT_EQ(readBytes(256, bytes, 2), 0);
  EXPECT_EQ(takeError(), 48);
  EXPECT_EQ(bytes[0].value, 1);  // nothing read
  const std::string printed = ::testing::internal::GetCapturedStderr();

  // Told once, with the file and the line.
  const std::string message = configPath_ + ":3:8: type must be";
  const auto first = printed.find(message);
  EXPECT_NE(first, std::string::npos) << printed;
  EXPECT_EQ(printed.find(message, first + 1), std::string::npos) << printed;
}

TEST_F(Library, NothingGoesOnTheNetworkWithoutNetworkEntries) {
  unsetenv("KEPDMX33_CONFIG");
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto netStats = Get<decltype(&kdx33_UniverseNetStats)>("kdx33_UniverseNetStats");
  kdx33_NetStats stats;
  for (const int universe : {0, 1}) {
    std::memset(&stats, 0xEE, sizeof stats);
    ASSERT_EQ(netStats(256, universe, &stats), 1);
    EXPECT_EQ(stats.e131Universe, 0);
    EXPECT_EQ(stats.artnetPortAddress, -1);
    EXPECT_STREQ(stats.destinations, "");
    EXPECT_EQ(stats.packetsSent, 0u);
    EXPECT_EQ(stats.inputProtocol, 0);
    EXPECT_STREQ(stats.source, "");
  }
  EXPECT_EQ(netStats(288, 1, &stats), 0);  // a single card has one universe
  EXPECT_EQ(netStats(320, 0, &stats), 0);

  // A tick has nothing to hold: the calls inside it act as outside.
  const auto tickBegin = Get<decltype(&kdx33_TickBegin)>("kdx33_TickBegin");
  const auto tickEnd = Get<decltype(&kdx33_TickEnd)>("kdx33_TickEnd");
  tickEnd();
  tickBegin();
  EXPECT_EQ(wByte(288, 0x400, 9), 1);
  EXPECT_EQ(rByte(288, 0x400), 9);
  tickEnd();
  EXPECT_EQ(takeError(), 0);
}

// A network entry the system refuses is left off and reported at its line;
// the other entries and every card go on.
TEST_F(Library, ANetworkEntryTheSystemRefusesLeavesOnlyThatEntryOff) {
  UseConfig(
      "[network]\ninterface = \"nosuchif0\"\naddress = \"127.0.0.1\"\n"
      "[[card]]\naddress = 256\ntype = \"D2\"\n"
      "  [[card.output]]\n  universe = 0\n  e131 = 1\n"  // multicast: needs the interface
      "  [[card.output]]\n  universe = 1\n  e131 = 2\n  e131_unicast = [\"127.0.0.1\"]\n"
      "[[card]]\naddress = 288\ntype = \"A12\"\n");
  ::testing::internal::CaptureStderr();  // the library reads its configuration as it loads
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(cardAdr(0), 2);
  EXPECT_EQ(wByte(288, 0x400, 77), 1);
  EXPECT_EQ(rByte(288, 0x400), 77);
  EXPECT_EQ(takeError(), 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "libkepdmx33: " + configPath_ +
                         ":7:3: output left off: no network interface \"nosuchif0\" "
                         "(interface, line 2)\n");
  const auto netStats = Get<decltype(&kdx33_UniverseNetStats)>("kdx33_UniverseNetStats");
  kdx33_NetStats stats;
  ASSERT_EQ(netStats(256, 0, &stats), 1);
  EXPECT_EQ(stats.e131Universe, 0);  // left off
  ASSERT_EQ(netStats(256, 1, &stats), 1);
  EXPECT_EQ(stats.e131Universe, 2);
}

TEST_F(Library, AMissingConfigurationFileFailsToo) {
  setenv("KEPDMX33_CONFIG", (::testing::TempDir() + "kepdmx33_no_such_file.toml").c_str(), 1);
  ::testing::internal::CaptureStderr();  // the library reads its configuration as it loads
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(cardAdr(0), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeError(), 48);
}

TEST_F(Library, ErrorsBelongToTheThreadThatMetThem) {
  UseConfig("[[card]]\naddress = 256\n");
  ::testing::internal::CaptureStderr();  // the library reads its configuration as it loads
  ASSERT_NO_FATAL_FAILURE(Open());
  std::int32_t errorOnThread = 0;
  std::thread other([&] {
    cardAdr(0);
    errorOnThread = takeError();
  });
  other.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errorOnThread, 48);
  EXPECT_EQ(takeError(), 0);
}

}  // namespace
