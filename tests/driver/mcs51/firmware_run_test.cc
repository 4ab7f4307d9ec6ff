// The three card programs at work on the MCS-51 core: the frames they put on
// their lines, decoded as a DMX512 receiver would, and the levels they store
// from frames their UARTs receive.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "card_map.h"
#include "firmware_images.h"
#include "line/dmx_line.h"
#include "mcs51/mcs51.h"

namespace kepdmx33 {
namespace {

namespace fw = kepdmx::firmware;
namespace card = kepdmx::card;
using Edge = LineEdge;

// Every test writes this into parameter row 1, and Slots puts it ahead of the levels as the first
// slot expected in each decoded frame.
constexpr std::uint8_t kStartCode = 0x5A;

// CardProgram loads a card program into a memory window, runs it on the core and records the edges
// on line A (TXD) and line B. memory_ must stay declared before bus_ and cpu_, because their
// initializers use it.
class CardProgram {
 public:
  CardProgram(std::string_view image, int clock_mhz, std::uint8_t type, bool second_uart = false)
      : mhz_(clock_mhz),
        bus_(memory_),
        cpu_(bus_, Mcs51Config{static_cast<std::uint32_t>(clock_mhz) * 1'000'000, second_uart}) {
    for (int k = 0; k < fw::ImageSize(image); ++k) memory_[k] = fw::DecodePair(image, k);
    // Both level blocks get k*7+3, so every slot is distinct and checkable. For example, k=2 gives
    // 17, and k=532 (20 into the second block, 512 further on) gives 3727 & 0xFF = 143.
    for (int k = 0; k < 2 * card::kChannels; ++k)
      memory_[card::kOutput + k] = static_cast<std::uint8_t>(k * 7 + 3);
    // The card program reads its card type from port 1's input pins.
    cpu_.SetPortInput(1, type);
    // The TXD line goes straight to line A. A TXD1 change only updates txd1_, and line B is then
    // worked out from it together with P3.4.
    cpu_.OnTxd([this](int line, std::uint64_t clock, bool level) {
      if (line == Mcs51::kTxd) {
        line_a_.push_back(Edge{Us(clock), level});
      } else {
        txd1_ = level;
        LineB(clock);
      }
    });
  }

  // Parameter rows 0..8.
  void Rows(std::array<std::uint8_t, 9> rows) {
    for (int r = 0; r < 9; ++r) memory_[card::kParamBlock + r] = rows[r];
  }

  // Stops at the first instruction boundary at or past the budget, so it may run a few cycles
  // over.
  void Run(std::uint64_t cycles) {
    const std::uint64_t end = cpu_.cycles() + cycles;
    while (cpu_.cycles() < end) {
      cpu_.Step();
      // Line B is checked after every step because a P3.4 latch write changes it without any TXD
      // callback.
      LineB(cpu_.clocks());
    }
  }

  // The dual card's line B: TXD1 AND P3.4.
  void LineB(std::uint64_t clock) {
    const bool level = txd1_ && (cpu_.port_latch(3) & 0x10);
    // Only level changes are logged. Line B starts high, which is the idle level.
    if (level == line_b_level_) return;
    line_b_level_ = level;
    line_b_.push_back(Edge{Us(clock), level});
  }

  std::vector<std::uint8_t> Slots(int n, int from) const {
    std::vector<std::uint8_t> slots{kStartCode};
    for (int k = 0; k < n; ++k) slots.push_back(memory_[from + k]);
    return slots;
  }

  // Converts clocks to microseconds: 16000 clocks at 16 MHz is 1000 µs.
  double Us(std::uint64_t clock) const { return static_cast<double>(clock) / mhz_; }
  double now_us() const { return Us(cpu_.clocks()); }
  Mcs51& cpu() { return cpu_; }
  std::uint8_t at(int address) const { return memory_[address]; }
  const std::vector<Edge>& line_a() const { return line_a_; }
  const std::vector<Edge>& line_b() const { return line_b_; }

 private:
  int mhz_;
  std::array<std::uint8_t, card::kWindowSize> memory_{};
  Mcs51WindowBus bus_;
  Mcs51 cpu_;
  std::vector<Edge> line_a_, line_b_;
  bool txd1_ = true;
  bool line_b_level_ = true;
};

TEST(Mcs51CardPrograms, SingleCardsSendOneFrameOfTheirChannelCount) {
  struct Case {
    const char* name;
    std::string_view image;
    int mhz;
    std::uint8_t type;
    std::uint8_t count_lo, count_hi;
    int slots;
  };
  const Case cases[] = {
      {"A12, 3 slots", fw::kFirmwareA12, 12, card::kTypeA12, 3, 0, 3},
      {"A12, 512 slots", fw::kFirmwareA12, 12, card::kTypeA12, 0, 2, 512},
      {"A16, 3 slots", fw::kFirmwareA16, 16, card::kTypeA16, 3, 0, 3},
      {"A16, 257 slots", fw::kFirmwareA16, 16, card::kTypeA16, 1, 1, 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardProgram p(c.image, c.mhz, c.type);
    p.Rows({100, kStartCode, 0, c.count_lo, c.count_hi, 0, 0, 0, 0});
    // The budget grows with the slot count. For 512 slots at 12 MHz it is 12*(1000+60*512) =
    // 380640 cycles.
    p.Run(static_cast<std::uint64_t>(c.mhz) * (1000 + 60 * c.slots));  // the frame and some
    // Decoding up to the present lets the decoder judge the end of the last frame.
    const DecodedLine line = DecodeLine(p.line_a(), p.now_us());
    ASSERT_EQ(line.error, "");
    ASSERT_EQ(line.frames.size(), 1u);
    EXPECT_EQ(line.frames[0].slots, p.Slots(c.slots, card::kOutput));
    // DMX512 requires a break of at least 92 µs.
    EXPECT_GE(line.frames[0].break_us, 92.0);
    // 8 µs; on the 16 MHz card 11 cycles and up to a bit time of the UART's
    // clock: 8.25 to 12.25 µs, never under 8.
    if (c.mhz == 12) {
      EXPECT_NEAR(line.frames[0].mab_us, 8.0, 1e-6);
    } else {
      EXPECT_GE(line.frames[0].mab_us, 8.0);
      EXPECT_LE(line.frames[0].mab_us, 12.25 + 1e-6);
    }
  }
}

TEST(Mcs51CardPrograms, TheDualCardSendsBothUniversesInStepOnATrigger) {
  CardProgram p(fw::kFirmwareD2, 16, card::kTypeD2, /*second_uart=*/true);
  // With soft repeat in row 5 the card must stay silent until the row is changed to the trigger
  // value.
  p.Rows({100, kStartCode, 0, 5, 0, card::kD2SoftRepeat, 0, 0, 0});
  p.Run(2000);
  EXPECT_TRUE(p.line_a().empty()) << "nothing before the trigger";
  p.Rows({100, kStartCode, 0, 5, 0, card::kD2Trigger, 0, 0, 0});
  p.Run(16 * 1000);
  // The program writes soft repeat back into row 5 once it has taken the trigger.
  EXPECT_EQ(p.at(card::kRepeatMode), card::kD2SoftRepeat) << "the trigger is taken back";
  const DecodedLine a = DecodeLine(p.line_a(), p.now_us());
  const DecodedLine b = DecodeLine(p.line_b(), p.now_us());
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(a.frames.size(), 1u);
  ASSERT_EQ(b.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].slots, p.Slots(5, card::kOutput));
  EXPECT_EQ(b.frames[0].slots, p.Slots(5, card::kOutputSecond));
  // Each slot on line B must start within 4 µs of the same slot on line A, so the two universes
  // are sent in step.
  for (std::size_t s = 0; s < a.frames[0].slot_starts.size(); ++s)
    EXPECT_NEAR(a.frames[0].slot_starts[s], b.frames[0].slot_starts[s], 4.0) << "slot " << s;
}

// A DMX512 frame as a UART in mode 2 receives it: the break as a zero byte with
// its 9th bit (the first stop bit) 0, then slots with the 9th bit 1, a slot
// time (44 us) apart.
void Receive(CardProgram& p, int uart, std::uint8_t start_code, int slots, int seed) {
  const std::uint64_t slot_cycles = 59;  // 44 us at 16 MHz
  // This gap puts time between frames before the break is fed in.
  p.Run(200);
  p.cpu().ReceiveSerial(uart, 0x000);
  p.Run(slot_cycles);
  p.cpu().ReceiveSerial(uart, static_cast<std::uint16_t>(0x100 | start_code));
  for (int k = 0; k < slots; ++k) {
    p.Run(slot_cycles);
    // Each slot's level is (k*13+seed) & 0xFF; with seed 5 and k=3 that is 44.
    p.cpu().ReceiveSerial(uart, static_cast<std::uint16_t>(0x100 | ((k * 13 + seed) & 0xFF)));
  }
  p.Run(slot_cycles);
}

TEST(Mcs51CardPrograms, ReceivedLevelsAfterStartCodeZeroAreStored) {
  {
    SCOPED_TRACE("A16 in the receive direction");
    CardProgram p(fw::kFirmwareA16, 16, card::kTypeA16);
    p.Rows({100, kStartCode, 0, 3, 0, 0, 0, 0, card::kDirectionReceive});
    // The card ignores frames with a nonzero start code, so only the later frame's levels should
    // land in the block.
    Receive(p, 0, 0xCC, 4, 1);  // not levels: skipped
    Receive(p, 0, 0x00, 20, 5);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(p.at(card::kOutputSecond + k), (k * 13 + 5) & 0xFF);
    // The byte after the 20 received levels keeps the constructor's fill value, 143.
    EXPECT_EQ(p.at(card::kOutputSecond + 20), (20 * 7 + 3 + 512 * 7) & 0xFF) << "untouched";
  }
  {
    SCOPED_TRACE("D2, both inputs in its serial interrupts");
    CardProgram p(fw::kFirmwareD2, 16, card::kTypeD2, /*second_uart=*/true);
    p.Rows({100, kStartCode, 0, 3, 0, card::kD2SoftRepeat, 0, 0, 0});
    Receive(p, 0, 0x00, 10, 1);
    Receive(p, 1, 0x00, 12, 9);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(p.at(card::kInput + k), (k * 13 + 1) & 0xFF);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(p.at(card::kInputSecond + k), (k * 13 + 9) & 0xFF);
    // The constructor never fills the input blocks, so they hold 0 past the last received level.
    EXPECT_EQ(p.at(card::kInput + 10), 0);
    EXPECT_EQ(p.at(card::kInputSecond + 12), 0);
  }
}

}  // namespace
}  // namespace kepdmx33
