#include "platform/wake_lead.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kepdmx {
namespace {

using namespace std::chrono_literals;

// Wake-ups spread evenly over 0..999 µs late: the lead saws about the 99th
// percentile less the tolerance (up by 198 µs, down by 2), and about one tick
// in a hundred then starts later than the tolerance.
TEST(WakeLeadTest, SettlesWhereOneTickInAHundredIsLaterThanTheTolerance) {
  for (const auto tolerance : {0us, 300us}) {
    SCOPED_TRACE(tolerance.count());
    WakeLead lead(2ms, tolerance);
    auto late = [](int i) { return std::chrono::microseconds(i * 389 % 1000); };
    for (int i = 0; i < 20000; ++i) lead.Observe(late(i));
    int later = 0;
    WakeLead::Duration sum{};
    for (int i = 20000; i < 40000; ++i) {
      if (late(i) - lead.Get() > tolerance) ++later;
      sum += lead.Get();
      lead.Observe(late(i));
    }
    EXPECT_GT(sum / 20000, 990us - tolerance);
    EXPECT_LT(sum / 20000, 990us + 99us - tolerance);
    EXPECT_GT(later, 100);
    EXPECT_LT(later, 400);
  }
}

TEST(WakeLeadTest, RisesFastToItsCapAndFallsSlowlyWhenQuiet) {
  WakeLead lead(1ms, 0us);
  EXPECT_EQ(lead.Get(), 0us);
  for (int i = 0; i < 5; ++i) lead.Observe(15ms);  // stalls no spin would bridge
  EXPECT_EQ(lead.Get(), 990us);
  lead.Observe(15ms);
  EXPECT_EQ(lead.Get(), 1ms);
  lead.Observe(50us);
  EXPECT_EQ(lead.Get(), 998us);
  for (int i = 0; i < 600; ++i) lead.Observe(0us);
  EXPECT_EQ(lead.Get(), 0us);
}

// Wake-ups that all come within the tolerance need no lead: the timer sleeps
// to its deadline and never spins. One beyond it raises the lead.
TEST(WakeLeadTest, NoLeadWhileWakeUpsComeWithinTheTolerance) {
  WakeLead lead(2ms, 115us);
  for (int i = 0; i < 1000; ++i) lead.Observe(std::chrono::microseconds(90 + i % 25));
  EXPECT_EQ(lead.Get(), 0us);
  lead.Observe(116us);
  EXPECT_EQ(lead.Get(), 198us);
}

}  // namespace
}  // namespace kepdmx
