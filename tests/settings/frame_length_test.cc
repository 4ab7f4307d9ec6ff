// Frame length and the refresh interval with its correction and timer restart.
#include <gtest/gtest.h>

#include <optional>

#include "kepdmx/error.h"
#include "support/control_fixture.h"

namespace kepdmx::test {
namespace {

// Each test starts from a new control with two universes in use, so a setter that marks the
// universes in use marks universes 0 and 1.
class FrameLengthTest : public ControlTest {
 protected:
  void SetUp() override {
    CreateNew();
    module().cards.UniverseCount = 2;
  }
  // Sets the four values the frame length is computed from, in this order; each is a separate
  // property call on the control.
  void Settings(std::uint8_t startsync, std::int16_t channels, std::uint8_t gap,
                std::uint8_t idle) {
    dmx.Startsync(startsync);
    dmx.Channels(channels);
    dmx.Interdigit_Time(gap);
    dmx.IdleTime(idle);
  }
};

struct FrameCase {
  std::uint8_t startsync;
  std::int16_t channels;
  std::uint8_t gap, idle;
  // The cases fit break + 8 + (44 + gap) × (channels + 1) + idle in microseconds: 88 + 8 + 44 ×
  // 513 = 22 668. The result is rounded to a tenth of a millisecond, and it overflows once a term
  // or the sum passes 32 767.
  std::optional<float> ms;  // nullopt: overflow
};

class PackageLengthTest : public FrameLengthTest,
                          public ::testing::WithParamInterface<FrameCase> {};

TEST_P(PackageLengthTest, FrameTimeInTenthsOfAMillisecond) {
  const FrameCase c = GetParam();
  Settings(c.startsync, c.channels, c.gap, c.idle);
  if (c.ms) {
    EXPECT_EQ(dmx.PackageLength(), *c.ms);
  } else {
    EXPECT_EQ(ErrorNumberOf([&] { dmx.PackageLength(); }), errc::kOverflow);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageLengthTest,
    ::testing::Values(FrameCase{88, 512, 0, 0, 22.7f},             // 22 668 µs
                      FrameCase{254, 512, 0, 116, 23.0f},          // 22 950 µs
                      FrameCase{64, 512, 0, 6, 22.7f},             // 22 650 µs: a half rounds up
                      FrameCase{64, 512, 0, 5, 22.6f},             // 22 649 µs
                      FrameCase{88, 0, 0, 0, 0.1f},                // start code only: 140 µs
                      FrameCase{88, 512, 19, 0, 32.4f},            // product 32 319 fits
                      FrameCase{88, 743, 0, 0, std::nullopt},      // 32 736 + 96
                      FrameCase{88, 744, 0, 0, std::nullopt},      // product 32 780
                      FrameCase{88, 512, 20, 0, std::nullopt},     // product 32 832
                      FrameCase{88, 32767, 0, 0, std::nullopt}));  // C + 1

// An interval below the frame is replaced by the next whole millisecond above the frame's rounded
// length, with one beep: 22.7 ms gives 23, and 23.0 ms gives 24. A value at the frame or above is
// kept without a beep.
TEST_F(FrameLengthTest, ShortIntervalsBecomeTheNextMillisecondAboveTheFrame) {
  struct Case {
    std::uint8_t startsync, idle;
    std::int16_t set, reads;
    int beeps;
  } cases[] = {
      {88, 0, 50, 50, 0}, {88, 0, 23, 23, 0},    {88, 0, 22, 23, 1},    {88, 0, 0, 23, 1},
      {88, 0, -5, 23, 1}, {254, 116, 23, 23, 0}, {254, 116, 22, 24, 1},
  };
  for (const Case& c : cases) {
    Settings(c.startsync, 512, 0, c.idle);
    const int before = host.beeps;
    dmx.IntervalTime(c.set);
    EXPECT_EQ(dmx.IntervalTime(), c.reads) << c.set;
    EXPECT_EQ(host.beeps - before, c.beeps) << c.set;
  }
}

// With two universes in use, universe 1 being marked shows that the setter marks beyond universe
// 0.
TEST_F(FrameLengthTest, IntervalNotifiesAndMarksAndAnOverflowChangesNothing) {
  host.notifications.clear();
  dmx.IntervalTime(40);
  EXPECT_EQ(host.notifications, std::vector<std::string>{"IntervalTime"});
  EXPECT_EQ(module().settings.ParamsDirty[1], 1);

  // 743 channels makes the frame length overflow, so the next interval set fails before anything
  // is stored, notified or marked.
  dmx.Channels(743);
  module().settings.ParamsDirty[0] = 0;
  host.notifications.clear();
  EXPECT_EQ(ErrorNumberOf([&] { dmx.IntervalTime(100); }), errc::kOverflow);
  EXPECT_EQ(dmx.IntervalTime(), 40);
  EXPECT_TRUE(host.notifications.empty());
  EXPECT_EQ(module().settings.ParamsDirty[0], 0);
}

// In run mode, a new interval stops timer handle 1 and requests the new period, leaving one timer
// active; in design mode and while disabled, no request is made.
TEST_F(FrameLengthTest, RunningTimerRestartsWithTheNewPeriodInRunModeOnly) {
  dmx.Enabled(kTrue);  // run mode: timer 1 at 50 ms
  ASSERT_EQ(timer.requests.size(), 1u);
  dmx.IntervalTime(30);
  ASSERT_EQ(timer.requests.size(), 2u);
  EXPECT_EQ(timer.stops, std::vector{TimerHandle{1}});
  EXPECT_EQ(timer.requests[1].period, std::chrono::milliseconds(30));
  EXPECT_EQ(timer.active(), 1u);

  host.userMode = kFalse;  // design mode: the timer is left alone
  dmx.IntervalTime(60);
  EXPECT_EQ(timer.requests.size(), 2u);
  EXPECT_EQ(timer.stops.size(), 1u);

  host.userMode = kTrue;
  dmx.Enabled(kFalse);  // stopped: the new period waits for the next start
  dmx.IntervalTime(70);
  EXPECT_EQ(timer.requests.size(), 2u);
  dmx.Enabled(kTrue);
  EXPECT_EQ(timer.requests.back().period, std::chrono::milliseconds(70));
}

// The value is stored before the host is notified, so it reads back as 30. The failed notification
// stops the call before the timer restart and before the marks.
TEST_F(FrameLengthTest, FailedNotificationLeavesTheTimerAndMarksAlone) {
  dmx.Enabled(kTrue);
  module().settings.ParamsDirty[0] = 0;
  host.failNotifyWith = 380;
  EXPECT_EQ(ErrorNumberOf([&] { dmx.IntervalTime(30); }), 380);
  EXPECT_EQ(dmx.IntervalTime(), 30);
  EXPECT_EQ(timer.requests.size(), 1u);
  EXPECT_EQ(module().settings.ParamsDirty[0], 0);
}

}  // namespace
}  // namespace kepdmx::test
