#include "platform/wake_lead.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kepdmx {
namespace {

using namespace std::chrono_literals;

// Wake-ups spread evenly over 0..999 µs late: the lead settles near the
// 99th percentile, and about one in a hundred comes later than it.
TEST(WakeLeadTest, SettlesWhereOneWakeUpInAHundredIsLater) {
  WakeLead lead(2ms);
  auto late = [](int i) { return std::chrono::microseconds(i * 389 % 1000); };
  for (int i = 0; i < 20000; ++i) lead.Observe(late(i));
  EXPECT_GT(lead.Get(), 960us);
  EXPECT_LT(lead.Get(), 1010us);
  int later = 0;
  for (int i = 20000; i < 40000; ++i) {
    if (late(i) > lead.Get()) ++later;
    lead.Observe(late(i));
  }
  EXPECT_GT(later, 100);
  EXPECT_LT(later, 400);
}

TEST(WakeLeadTest, RisesFastToItsCapAndFallsSlowlyWhenQuiet) {
  WakeLead lead(1ms);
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

}  // namespace
}  // namespace kepdmx
