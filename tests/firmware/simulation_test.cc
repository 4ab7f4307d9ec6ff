// The images at work in the 8051 simulator s51: the identification program
// reports the type code it finds on P1, the 12 MHz program shifts frames out on
// its TXD pin, the 16 MHz single program sends them through its UART. (s51 has
// no second UART, so the dual-universe program is not run here.)
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware/s51_runner.h"
#include "firmware_images.h"
#include "line/dmx_line.h"

namespace kepdmx::firmware::test {
namespace {

// Card places the parameter block at kParamBlock and the 512 levels at kLevels. The default
// dump_from of 0x3F8 reads rows 8 to 15 of the block.
constexpr int kParamBlock = 0x3F0;
constexpr int kLevels = 0x400;
constexpr std::uint8_t kStartCode = 0x5A;

// 512 levels with 0, 255 and everything between.
std::vector<std::uint8_t> Levels() {
  std::vector<std::uint8_t> levels(512);
  // Levels wrap modulo 256. Because 7 is odd, the first 256 channels take every value once, with
  // channel 36 giving 255.
  for (int ch = 0; ch < 512; ++ch) levels[ch] = static_cast<std::uint8_t>(ch * 7 + 3);
  return levels;
}

// Start code and the first n levels.
std::vector<std::uint8_t> ExpectedSlots(int n) {
  // Slot 0 is the start code, followed by the first n levels, as DecodeLine reports a frame's
  // slots.
  std::vector<std::uint8_t> slots{kStartCode};
  const std::vector<std::uint8_t> levels = Levels();
  slots.insert(slots.end(), levels.begin(), levels.begin() + n);
  return slots;
}

// The fields fill block rows 0, 2, 3, 4, 5, 6 and 8. Card puts kStartCode in row 1 and 0 in row 7.
struct Block {
  std::uint8_t break_pairs = 50;
  std::uint8_t pause = 0;
  std::uint8_t count_lo = 3;
  std::uint8_t count_hi = 0;
  std::uint8_t repeat = 0;
  std::uint8_t gap = 0;
  std::uint8_t direction = 0;
};

// port1 is the type code the identification program finds on P1: 128 for the 12 MHz setup (the
// code with which the test below expects sending), otherwise 1.
SimSetup Card(int clock_mhz, const Block& b, int instructions) {
  SimSetup setup;
  setup.clock_mhz = clock_mhz;
  setup.port1 = clock_mhz == 12 ? 128 : 1;
  setup.instructions = instructions;
  setup.xram = {{kParamBlock,
                 {b.break_pairs, kStartCode, b.pause, b.count_lo, b.count_hi, b.repeat, b.gap, 0,
                  b.direction}},
                {kLevels, Levels()}};
  return setup;
}

class FirmwareSimulation : public testing::Test {
 protected:
  void SetUp() override {
    if (!SimulatorAvailable()) GTEST_SKIP() << "the 8051 simulator s51 is not installed";
  }
};

// The program's report of P1 is read back at dump[1]. Any low level in the TXD trace means the
// line was driven, which is expected only for code 128.
TEST_F(FirmwareSimulation, IdentificationReportsTheCodeOnP1AndOnlyA12Sends) {
  for (int code : {128, 1, 5, 0x42}) {
    SCOPED_TRACE(code);
    SimSetup setup;
    setup.port1 = code;
    setup.instructions = 200;
    const SimResult run = RunImage(kFirmwareA12, setup);
    ASSERT_EQ(run.dump.size(), 8u);
    EXPECT_EQ(run.dump[1], code) << "type report at 0x3F9";
    bool line_fell = false;
    for (const Edge& e : run.tx) line_fell = line_fell || !e.high;
    EXPECT_EQ(line_fell, code == 128) << "only a 12 MHz card sends with this program";
  }
}

// Rows 3 and 4 give lo + 256 * hi slots. 0/0 gives 256, 255/1 gives 511, and 0/3 (768) is held at
// 512. With repeat 0, exactly one frame is sent within 30000 instructions.
TEST_F(FirmwareSimulation, A12SendsOneFrameOfTheChannelCountPerStart) {
  struct Case {
    std::uint8_t lo, hi;
    int slots;
  };
  const Case cases[] = {{3, 0, 3},     {0, 0, 256}, {1, 1, 257},
                        {255, 1, 511}, {0, 1, 512}, {0, 3, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows 3/4 = " << int{c.lo} << "/" << int{c.hi});
    Block block;
    block.count_lo = c.lo;
    block.count_hi = c.hi;
    const SimResult run = RunImage(kFirmwareA12, Card(12, block, 30000));
    const DecodedLine line = DecodeLine(run.tx, run.tx_end_us);
    ASSERT_EQ(line.error, "");
    ASSERT_EQ(line.frames.size(), 1u);
    const auto& frame = line.frames[0];
    EXPECT_GE(frame.break_us, 100.0);
    EXPECT_GE(frame.mab_us, 8.0);
    EXPECT_EQ(frame.slots, ExpectedSlots(c.slots));
  }
}

// With break_pairs 100, the break lasts 200 us. Each slot's 44 us is stretched by the 40 us gap.
// The 200 us pause runs from one frame's end to the next break. The last frame is left out because
// the run may cut it short.
TEST_F(FirmwareSimulation, A12HardwareRepeatTimesBreakGapAndPauseFromTheBlock) {
  // 12 MHz: row 0 counts 2 us, rows 2 and 6 count 1 us.
  Block block;
  block.break_pairs = 100;
  block.pause = 200;
  block.repeat = 128;
  block.gap = 40;
  const SimResult run = RunImage(kFirmwareA12, Card(12, block, 3000));
  const DecodedLine line = DecodeLine(run.tx, run.tx_end_us);
  ASSERT_EQ(line.error, "");
  ASSERT_GE(line.frames.size(), 3u);
  for (std::size_t f = 0; f + 1 < line.frames.size(); ++f) {
    SCOPED_TRACE(f);
    const auto& frame = line.frames[f];
    EXPECT_EQ(frame.slots, ExpectedSlots(3));
    EXPECT_GE(frame.break_us, 200.0);
    EXPECT_LE(frame.break_us, 230.0);
    for (std::size_t s = 1; s < frame.slot_starts.size(); ++s) {
      const double spacing = frame.slot_starts[s] - frame.slot_starts[s - 1];
      EXPECT_GE(spacing, 44.0 + 40.0);
      EXPECT_LE(spacing, 44.0 + 40.0 + 25.0);
    }
    // The next frame's break start is its first slot start minus its MAB and break.
    const double pause = line.frames[f + 1].slot_starts.front() - line.frames[f + 1].mab_us -
                         line.frames[f + 1].break_us - frame.end_us;
    EXPECT_GE(pause, 200.0);
    EXPECT_LE(pause, 300.0);
  }
}

// Direction 255 keeps the UART silent even with repeat 128. For the repeat case, bytes are
// compared modulo the frame length, so the UART must send start code and levels back to back, and
// a cut-off last frame is allowed.
TEST_F(FirmwareSimulation, A16SendsThroughTheUartByDirectionAndRepeatMode) {
  struct Case {
    const char* name;
    std::uint8_t count_lo, count_hi, repeat, direction;
    int slots;       // per frame; 0: nothing is sent
    int min_frames;  // whole frames expected; exactly one when 1
  };
  const Case cases[] = {
      {"3 slots", 3, 0, 0, 0, 3, 1},
      {"512 slots", 0, 1, 0, 0, 512, 1},
      {"hardware repeat", 2, 0, 128, 0, 2, 3},
      {"receive direction", 3, 0, 128, 255, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block;
    block.count_lo = c.count_lo;
    block.count_hi = c.count_hi;
    block.repeat = c.repeat;
    block.direction = c.direction;
    const SimResult run = RunImage(kFirmwareA16, Card(16, block, 30000));
    if (c.slots == 0) {
      EXPECT_TRUE(run.uart.empty());
      continue;
    }
    const std::vector<std::uint8_t> frame = ExpectedSlots(c.slots);
    if (c.min_frames == 1) {
      EXPECT_EQ(run.uart, frame);
      continue;
    }
    ASSERT_GE(run.uart.size(), frame.size() * c.min_frames);
    for (std::size_t i = 0; i < run.uart.size(); ++i) {
      ASSERT_EQ(run.uart[i], frame[i % frame.size()]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace kepdmx::firmware::test
