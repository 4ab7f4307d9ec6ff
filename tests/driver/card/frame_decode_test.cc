// How a card's firmware reads framing and timing from its parameter block.
#include "card/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace kepdmx33 {
namespace {

// One case of the slot count: the low and high channel count rows and the slots DecodeSlotCount is
// expected to give. In the table, a high row of 0 gives the low row itself, with 0 read as 256. A
// high row of 1 adds 256, so (0, 1) gives 512. The high rows 2 and 255 give 512 whatever the low
// row.
struct SlotCountCase {
  std::uint8_t low;
  std::uint8_t high;
  int slots;
};

TEST(FrameDecode, SlotCountFromTheTwoChannelCountRows) {
  const std::vector<SlotCountCase> cases = {
      {0, 1, 512}, {255, 1, 511}, {1, 1, 257}, {0, 0, 256},     {255, 0, 255},
      {1, 0, 1},   {0, 2, 512},   {1, 2, 512}, {255, 255, 512},
  };
  for (const SlotCountCase& c : cases) {
    EXPECT_EQ(DecodeSlotCount(c.low, c.high), c.slots)
        << "(" << int{c.low} << ", " << int{c.high} << ")";
  }
}

struct TimingCase {
  const char* what;
  CardModel model;
  ParamRows rows;
  std::uint8_t startCode;
  int slots;
  double breakUs;
  double pauseUs;
  double gapUs;
};

// Fills only the rows the decode reads: 0 the break, 1 the start code, 2 the pause, 3 and 4 the
// channel count's low and high bytes, 6 the slot gap. Every other row stays 0.
ParamRows Rows(int brk, int startCode, int pause, int low, int high, int gap) {
  ParamRows rows{};
  rows[0] = static_cast<std::int16_t>(brk);
  rows[1] = static_cast<std::int16_t>(startCode);
  rows[2] = static_cast<std::int16_t>(pause);
  rows[3] = static_cast<std::int16_t>(low);
  rows[4] = static_cast<std::int16_t>(high);
  rows[6] = static_cast<std::int16_t>(gap);
  return rows;
}

TEST(FrameDecode, TimingAsTheModelStoresIt) {
  // The 16 MHz rows are what the control writes for the same times: T(x) =
  // floor(16x / 12), read back as value × 12 / 16.
  const std::vector<TimingCase> cases = {
      {"A12 rows as stored", CardModel::kA12, Rows(50, 0, 10, 0, 1, 4), 0, 512, 100, 10, 4},
      {"A12 longest", CardModel::kA12, Rows(255, 0xCC, 255, 1, 0, 44), 0xCC, 1, 510, 255, 44},
      {"A12 zero times", CardModel::kA12, Rows(0, 0, 0, 0, 0, 0), 0, 256, 0, 0, 0},
      {"A16 T(50), T(10), T(4)", CardModel::kA16, Rows(66, 0, 13, 0, 1, 5), 0, 512, 99, 9.75, 3.75},
      {"A16 T(255) = 340 above a byte", CardModel::kA16, Rows(340, 7, 340, 255, 1, 58), 7, 511, 510,
       255, 43.5},
      {"D2 T(2) = 2, T(5) = 6", CardModel::kD2, Rows(2, 0, 6, 1, 1, 2), 0, 257, 3, 4.5, 1.5},
      {"D2 start code counts its low byte", CardModel::kD2, Rows(0, 0x155, 0, 0, 0, 0), 0x55, 256,
       0, 0, 0},
  };
  for (const TimingCase& c : cases) {
    const Frame frame = DecodeFrame(c.model, c.rows);
    EXPECT_EQ(frame.startCode, c.startCode) << c.what;
    EXPECT_EQ(frame.slotCount, c.slots) << c.what;
    EXPECT_DOUBLE_EQ(frame.breakUs, c.breakUs) << c.what;
    EXPECT_DOUBLE_EQ(frame.markAfterBreakUs, 8.0) << c.what;
    EXPECT_DOUBLE_EQ(frame.pauseUs, c.pauseUs) << c.what;
    EXPECT_DOUBLE_EQ(frame.slotGapUs, c.gapUs) << c.what;
    // Every case's period follows the same formula from the decoded values, so a model's scaling
    // only enters through break, pause, gap and slots.
    EXPECT_DOUBLE_EQ(frame.PeriodUs(), (c.gapUs + 44) * (c.slots + 1) + c.breakUs + 8 + c.pauseUs)
        << c.what;
  }
}

TEST(FrameDecode, PeriodOfAFullFrame) {
  // 512 slots with a 4 µs gap, a 100 µs break and a 10 µs pause.
  const Frame frame = DecodeFrame(CardModel::kA12, Rows(50, 0, 10, 0, 1, 4));
  // (4 + 44) × (512 + 1) + 100 + 8 + 10 = 24624 + 118 = 24742 µs; the extra slot in 513 is the
  // start code.
  EXPECT_DOUBLE_EQ(frame.PeriodUs(), 48.0 * 513 + 100 + 8 + 10);
}

}  // namespace
}  // namespace kepdmx33
