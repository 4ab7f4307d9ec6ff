// Enabled, Automatic_Init and the one process-wide refresh timer.
#include <gtest/gtest.h>

#include "support/control_fixture.h"

namespace kepdmx::test {
namespace {

class LifecycleTest : public ControlTest {
 protected:
  // Two universes, so disabling marks ParamsDirty 0 and 1 and leaves 2 untouched, as the disable
  // test checks.
  void SetUp() override {
    CreateNew();
    module().cards.UniverseCount = 2;
  }
  bool Dirty(int u) { return module().settings.ParamsDirty[u].load() != 0; }
  void ClearDirty() {
    for (auto& f : module().settings.ParamsDirty) f = 0;
  }
};

// A new control is enabled yet requests no timer and sends no property notification.
TEST_F(LifecycleTest, NewControlTakesDefaultsWithoutTimerOrNotification) {
  EXPECT_EQ(dmx.Enabled(), kTrue);
  EXPECT_EQ(dmx.Automatic_Init(), kTrue);
  EXPECT_EQ(dmx.Channels(), 512);
  EXPECT_EQ(module().timer.IntervalMs, 50);
  EXPECT_TRUE(timer.requests.empty());
  EXPECT_TRUE(host.notifications.empty());
  EXPECT_FALSE(Dirty(0));
}

TEST_F(LifecycleTest, EnabledStartsOneTimerInRunModeOnly) {
  // In design mode enabling turns the indicator green without a timer; in run mode the second
  // enable finds the timer running and requests none, while each of the three sets still notifies
  // Enabled.
  host.userMode = kFalse;
  dmx.Enabled(kTrue);
  EXPECT_TRUE(timer.requests.empty());
  EXPECT_EQ(dmx.lblDMX().backColor, kIndicatorGreen);

  host.userMode = kTrue;
  dmx.Enabled(kTrue);
  dmx.Enabled(kTrue);
  ASSERT_EQ(timer.requests.size(), 1u);
  EXPECT_EQ(timer.requests[0].period, std::chrono::milliseconds(50));
  EXPECT_EQ(host.notifications, (std::vector<std::string>{"Enabled", "Enabled", "Enabled"}));
}

TEST_F(LifecycleTest, DisablingInRunModeCancelsTimerTurnsRedNotifiesAndMarks) {
  dmx.Enabled(kTrue);
  ClearDirty();
  // Disabling in run mode stops handle 1, the first the fake timer hands out, and marks every
  // universe below UniverseCount.
  dmx.Enabled(kFalse);
  EXPECT_EQ(timer.stops, std::vector{TimerHandle{1}});
  EXPECT_EQ(timer.active(), 0u);
  EXPECT_EQ(dmx.lblDMX().backColor, kIndicatorRed);
  EXPECT_EQ(host.notifications.back(), "Enabled");
  EXPECT_TRUE(Dirty(0) && Dirty(1) && !Dirty(2));
  // Any value but exactly True disables: a raw 1 is not True.
  dmx.Enabled(kTrue);
  dmx.Enabled(Bool16(std::int16_t{1}));
  EXPECT_EQ(timer.active(), 0u);
}

TEST_F(LifecycleTest, DisablingInDesignModeLeavesTimerRunning) {
  dmx.Enabled(kTrue);
  // In design mode the disable changes the setting but leaves the shared refresh timer and its
  // TimerRunning flag as they were.
  host.userMode = kFalse;
  dmx.Enabled(kFalse);
  EXPECT_EQ(timer.active(), 1u);
  EXPECT_EQ(module().timer.TimerRunning, kTrue);
}

TEST_F(LifecycleTest, TerminatingOneInstanceStopsTheRefreshForAll) {
  FakeHost host2;
  DMX second(runtime, host2);
  second.UserControl_InitProperties();
  dmx.Enabled(kTrue);
  // The timer belongs to the runtime, not the instance: terminating the second control stops the
  // refresh the first one started, and the first must enable again to get handle 2.
  second.UserControl_Terminate();
  EXPECT_EQ(timer.active(), 0u);
  EXPECT_EQ(dmx.Enabled(), kTrue);  // its own state is untouched
  dmx.Enabled(kTrue);
  EXPECT_EQ(timer.active(), 1u);
  // A cancelled id is cleared, so later stops cancel nothing twice.
  second.UserControl_Terminate();
  dmx.UserControl_Terminate();
  dmx.UserControl_Terminate();
  EXPECT_EQ(timer.stops, (std::vector{TimerHandle{1}, TimerHandle{2}}));
}

TEST_F(LifecycleTest, PeriodZeroIsRefusedButTimerCountsAsRunning) {
  module().timer.IntervalMs = 0;  // a process where no control has set the period
  // The request with period 0 returns TimerHandle::kNone, yet TimerRunning is set, so a second
  // enable asks nothing and the disable has no handle to stop.
  dmx.Enabled(kTrue);
  EXPECT_EQ(module().timer.TimerId, TimerHandle::kNone);
  EXPECT_EQ(module().timer.TimerRunning, kTrue);
  dmx.Enabled(kTrue);  // running: no second request
  EXPECT_EQ(timer.requests.size(), 1u);
  dmx.Enabled(kFalse);
  EXPECT_TRUE(timer.stops.empty());  // nothing to cancel
}

TEST_F(LifecycleTest, HostFailuresEndTheEnabledSetter) {
  // The failures fix the setter's order: the host's enabled state is set first, so failing there
  // requests no timer; the timer starts before the notification and the dirty marking comes after
  // it, so a failing notification leaves one request and nothing marked.
  host.failSetEnabledWith = 91;
  try {
    dmx.Enabled(kTrue);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 91);
  }
  EXPECT_TRUE(timer.requests.empty());
  host.failSetEnabledWith.reset();
  host.failNotifyWith = 92;
  EXPECT_THROW(dmx.Enabled(kTrue), Error);
  EXPECT_EQ(timer.requests.size(), 1u);  // started before the notification
  EXPECT_FALSE(Dirty(0));                // not marked after it
}

TEST_F(LifecycleTest, CommitFrameAsksTheRunningTimerForATickAFrameAfterTheLast) {
  using std::chrono::microseconds;
  // CommitFrame returns whether a refresh timer is running and, if so, asks it for a tick one
  // frame length away: 22 700 µs for the default 512 channels, 1 200 µs for 24, and the 50 ms
  // interval when the frame length overflows.
  EXPECT_FALSE(runtime.CommitFrame());  // no refresh runs yet
  dmx.Enabled(kTrue);
  ASSERT_EQ(timer.active(), 1u);
  EXPECT_TRUE(runtime.CommitFrame());
  dmx.Channels(24);  // 25 slots: 1.2 ms, and the break 88 µs: PackageLength 1.2
  EXPECT_TRUE(runtime.CommitFrame());
  // Settings whose frame length overflows leave the interval.
  dmx.Interdigit_Time(44);
  dmx.Channels(743);
  ASSERT_EQ(ErrorNumberOf([&] { dmx.PackageLength(); }), errc::kOverflow);
  EXPECT_TRUE(runtime.CommitFrame());
  const TimerHandle h{1};
  EXPECT_EQ(timer.tickSoon,
            (std::vector<std::pair<TimerHandle, microseconds>>{
                {h, microseconds(22700)}, {h, microseconds(1200)}, {h, microseconds(50000)}}));
  dmx.Enabled(kFalse);
  EXPECT_FALSE(runtime.CommitFrame());
  EXPECT_EQ(timer.tickSoon.size(), 3u);
}

TEST_F(LifecycleTest, AutomaticInitStoresAndNotifiesOnly) {
  // Automatic_Init changes no universe state: no universe is marked dirty.
  dmx.Automatic_Init(kFalse);
  EXPECT_EQ(dmx.Automatic_Init(), kFalse);
  EXPECT_EQ(host.notifications, std::vector<std::string>{"Automatic_Init"});
  EXPECT_FALSE(Dirty(0));
}

TEST_F(LifecycleTest, TerminateUnloadsTheInfoWindowItsSiteLoaded) {
  FakeHost other;  // the site of another instance
  // Terminate unloads the info window only when its own host showed it; a window shown on another
  // site stays loaded.
  module().frmInfo.Show(other);
  dmx.UserControl_Terminate();
  EXPECT_TRUE(other.windows.last()->loaded);
  module().frmInfo.Close();

  module().frmInfo.Show(host);
  dmx.UserControl_Terminate();
  EXPECT_FALSE(host.windows.last()->loaded);
}

TEST(RuntimeTest, DestroyingTheRuntimeCancelsARunningTimer) {
  RecordingDriver driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  FakeHost host;
  {
    // The control goes out of scope before the runtime, and once both are gone no timer remains
    // active.
    Runtime runtime(driver, timer, sysdir);
    DMX dmx(runtime, host);
    dmx.UserControl_InitProperties();
    dmx.Enabled(kTrue);
  }
  EXPECT_EQ(timer.active(), 0u);
}

TEST(RuntimeTest, DestroyingTheRuntimeUnloadsItsInfoWindow) {
  // The host outlives the runtime: it must not keep a window whose events go
  // into the runtime's freed state.
  RecordingDriver driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  FakeHost host;
  {
    Runtime runtime(driver, timer, sysdir);
    DMX dmx(runtime, host);
    dmx.UserControl_InitProperties();
    ModuleOf(runtime).frmInfo.Show(host);
    ASSERT_TRUE(host.windows.last()->shown);
  }
  EXPECT_FALSE(host.windows.last()->loaded);
  EXPECT_EQ(host.log.back(), "window:unload");
}

}  // namespace
}  // namespace kepdmx::test
