// The streaming line receiver: a frame is handed out once the next break ends
// or the line has stayed idle, with its measured times.
#include <gtest/gtest.h>

#include <vector>

#include "line/dmx_line_receiver.h"

namespace kepdmx33 {
namespace {

// Puts a slot's 11 bits on the line from time t (start bit low, LSB first, two
// stop bits high); returns the time after it.
double Slot(DmxLineReceiver& rx, double t, std::uint8_t value) {
  rx.Change(t, false);
  for (int k = 0; k < 8; ++k) rx.Change(t + 4.0 * (k + 1), ((value >> k) & 1) != 0);
  rx.Change(t + 36.0, true);
  return t + 44.0;
}

double Frame(DmxLineReceiver& rx, double t, const std::vector<std::uint8_t>& slots, double gap) {
  rx.Change(t, false);
  rx.Change(t + 100.0, true);  // break
  t += 112.0;                  // and a 12 us mark
  for (std::uint8_t s : slots) t = Slot(rx, t, s) + gap;
  return t - gap;
}

TEST(DmxLineReceiver, HandsOutAFrameWhenTheNextBreakEndsOrTheLineIdles) {
  DmxLineReceiver rx;
  const double end = Frame(rx, 10.0, {0x00, 0x12, 0xFF, 0x80}, 6.0);
  EXPECT_TRUE(rx.Take(end + 100.0).empty()) << "could go on";
  Frame(rx, end + 50.0, {0x17, 0x01}, 0.0);
  std::vector<ReceivedFrame> first = rx.Take(end + 300.0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].line.slots, (std::vector<std::uint8_t>{0x00, 0x12, 0xFF, 0x80}));
  EXPECT_NEAR(first[0].line.break_start_us, 10.0, 1e-9);
  EXPECT_NEAR(first[0].line.break_us, 100.0, 1e-9);
  EXPECT_NEAR(first[0].line.mab_us, 12.0, 1e-9);
  EXPECT_NEAR(first[0].slot_gap_us, 6.0, 1e-9);
  EXPECT_NEAR(first[0].pause_us, 50.0, 1e-9);

  std::vector<ReceivedFrame> second = rx.Take(end + 50.0 + 112.0 + 88.0 + 1001.0);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].line.slots, (std::vector<std::uint8_t>{0x17, 0x01}));
  EXPECT_EQ(second[0].pause_us, 0.0) << "no break followed";
  EXPECT_EQ(rx.errors(), 0);
}

TEST(DmxLineReceiver, DropsWhatDoesNotDecode) {
  DmxLineReceiver rx;
  double t = Slot(rx, 0.0, 0x55);  // before any break
  t = Frame(rx, t + 20.0, {0x00, 0x01}, 0.0);
  rx.Change(t + 10.0, false);  // a slot whose first stop bit is low
  rx.Change(t + 50.0, true);
  t = Frame(rx, t + 70.0, {0x00, 0x02}, 0.0);
  const std::vector<ReceivedFrame> frames = rx.Take(t + 2000.0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].line.slots, (std::vector<std::uint8_t>{0x00, 0x02}));
  EXPECT_EQ(rx.errors(), 2);
}

}  // namespace
}  // namespace kepdmx33
