#include "platform/posix_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kepdmx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until cond holds or a generous limit has passed; the limit only keeps a
// broken build from hanging.
template <typename Cond>
bool WaitFor(Cond cond, Clock::duration limit = 20s) {
  const auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A short look for callbacks that must not come.
void Linger() {
  std::this_thread::sleep_for(30ms);
}

const auto kIgnore = [](std::uint32_t, std::uint32_t, std::uintptr_t, std::uintptr_t,
                        std::uintptr_t) {};

TEST(PosixTimerTest, RefusesWhatItDoesNotServeWithIdZero) {
  PosixTimerService service;
  EXPECT_EQ(service.timeSetEvent(0, 1, kIgnore, 0, kTimePeriodic), 0u);       // period 0
  EXPECT_EQ(service.timeSetEvent(10, 1, kIgnore, 0, 0), 0u);                  // one-shot
  EXPECT_EQ(service.timeSetEvent(10, 1, kIgnore, 0, kTimePeriodic | 2), 0u);  // unknown flag
  EXPECT_EQ(service.timeSetEvent(10, 1, TimerCallback(), 0, kTimePeriodic), 0u);
}

struct Call {
  std::uint32_t id, msg;
  std::uintptr_t user, reserved1, reserved2;
  Clock::time_point at;
};

// Run with and without the request for a real-time policy, which must not change
// what the callback sees.
class PosixTimerTicksTest : public testing::TestWithParam<bool> {};

TEST_P(PosixTimerTicksTest, CallsBackWithItsIdAndUserDataNeverBeforeADeadline) {
  constexpr std::uint32_t kPeriodMs = 3;
  PosixTimerService service(GetParam());
  std::mutex mutex;
  std::vector<Call> calls;
  const Clock::time_point before = Clock::now();
  const std::uint32_t id = service.timeSetEvent(
      kPeriodMs, 1,
      [&](std::uint32_t timerId, std::uint32_t msg, std::uintptr_t user, std::uintptr_t r1,
          std::uintptr_t r2) {
        const auto at = Clock::now();
        std::lock_guard lock(mutex);
        calls.push_back({timerId, msg, user, r1, r2, at});
      },
      0xC0FFEE, kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return calls.size() >= 4;
  }));
  EXPECT_EQ(service.timeKillEvent(id), 0u);

  std::lock_guard lock(mutex);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(calls[k].id, id);
    EXPECT_EQ(calls[k].msg, 0u);
    EXPECT_EQ(calls[k].user, 0xC0FFEEu);
    EXPECT_EQ(calls[k].reserved1, 0u);
    EXPECT_EQ(calls[k].reserved2, 0u);
    // Deadlines are start + (k + 1) periods; the start lies after `before`.
    EXPECT_GE(calls[k].at - before, static_cast<int>(k + 1) * std::chrono::milliseconds(kPeriodMs));
  }
}

INSTANTIATE_TEST_SUITE_P(Priority, PosixTimerTicksTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Raised" : "Normal"; });

TEST(PosixTimerTest, SlowTickNeitherOverlapsNorCausesABurst) {
  // The first tick overruns about a dozen deadlines. Ticks never fire before
  // their deadline, so if missed deadlines are skipped, tick n (n >= 2) starts
  // more than n - 2 periods after the first one ended; a burst of catch-up
  // ticks would start them all at once.
  constexpr auto kPeriod = 5ms;
  PosixTimerService service;
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  Clock::time_point firstEnd;
  const std::uint32_t id = service.timeSetEvent(
      static_cast<std::uint32_t>(kPeriod.count()), 1,
      [&](auto...) {
        if (active.fetch_add(1) != 0) overlapped = true;
        std::size_t n;
        {
          std::lock_guard lock(mutex);
          starts.push_back(Clock::now());
          n = starts.size();
        }
        if (n == 1) {
          std::this_thread::sleep_for(12 * kPeriod);
          std::lock_guard lock(mutex);
          firstEnd = Clock::now();
        }
        active.fetch_sub(1);
      },
      0, kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return starts.size() >= 4;
  }));
  EXPECT_EQ(service.timeKillEvent(id), 0u);

  EXPECT_FALSE(overlapped);
  std::lock_guard lock(mutex);
  for (std::size_t n = 2; n <= 4; ++n) {
    EXPECT_GT(starts[n - 1] - firstEnd, static_cast<int>(n - 2) * kPeriod) << "tick " << n;
  }
}

TEST(PosixTimerTest, KillWaitsForTheTickInProgress) {
  PosixTimerService service;
  std::atomic<bool> entered{false}, ended{false}, killed{false}, lateCall{false};
  const std::uint32_t id = service.timeSetEvent(
      1, 1,
      [&](auto...) {
        if (killed) lateCall = true;
        if (entered.exchange(true)) return;
        std::this_thread::sleep_for(50ms);
        ended = true;
      },
      0, kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));

  EXPECT_EQ(service.timeKillEvent(id), 0u);
  killed = true;
  EXPECT_TRUE(ended) << "kill returned while the callback still ran";
  Linger();
  EXPECT_FALSE(lateCall);
}

TEST(PosixTimerTest, KillFromInsideItsOwnCallbackEndsTheTimer) {
  PosixTimerService service;
  std::atomic<int> ticks{0};
  std::atomic<bool> killedInside{false}, lateCall{false};
  std::atomic<std::uint32_t> killResult{99};
  const std::uint32_t id = service.timeSetEvent(
      1, 1,
      [&](std::uint32_t timerId, auto...) {
        if (killedInside) lateCall = true;
        if (++ticks == 3) {
          killResult = service.timeKillEvent(timerId);
          killedInside = true;
        }
      },
      0, kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return killedInside.load(); }));
  EXPECT_EQ(killResult, 0u);
  Linger();
  EXPECT_FALSE(lateCall);
  EXPECT_EQ(ticks, 3);
  EXPECT_NE(service.timeKillEvent(id), 0u);

  // The service goes on serving; the ended thread is joined along the way.
  std::atomic<int> otherTicks{0};
  const std::uint32_t other = service.timeSetEvent(
      1, 1, [&](auto...) { ++otherTicks; }, 0, kTimePeriodic);
  ASSERT_TRUE(WaitFor([&] { return otherTicks > 0; }));
  EXPECT_EQ(service.timeKillEvent(other), 0u);
}

TEST(PosixTimerTest, KillingAnUnknownOrKilledIdChangesNothing) {
  PosixTimerService service;
  std::atomic<int> firstTicks{0}, secondTicks{0};
  const std::uint32_t first = service.timeSetEvent(
      1, 1, [&](auto...) { ++firstTicks; }, 0, kTimePeriodic);
  const std::uint32_t second = service.timeSetEvent(
      1, 1, [&](auto...) { ++secondTicks; }, 0, kTimePeriodic);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  EXPECT_NE(service.timeKillEvent(0), 0u);
  EXPECT_NE(service.timeKillEvent(std::max(first, second) + 1000), 0u);
  EXPECT_EQ(service.timeKillEvent(first), 0u);
  EXPECT_NE(service.timeKillEvent(first), 0u);

  const int seen = secondTicks;
  EXPECT_TRUE(WaitFor([&] { return secondTicks > seen; })) << "the other timer stopped";
  EXPECT_EQ(service.timeKillEvent(second), 0u);
}

TEST(PosixTimerTest, SwallowsExceptionsAndKeepsTicking) {
  PosixTimerService service;
  std::atomic<int> ticks{0};
  const std::uint32_t id = service.timeSetEvent(
      1, 1,
      [&](auto...) {
        ++ticks;
        throw std::runtime_error("tick failed");
      },
      0, kTimePeriodic);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
  EXPECT_EQ(service.timeKillEvent(id), 0u);
}

TEST(PosixTimerTest, ManyTimersWithUniqueIdsEndCleanly) {
  constexpr int kTimers = 64;
  std::atomic<int> ticks{0};
  std::set<std::uint32_t> ids;
  {
    PosixTimerService service;
    std::vector<std::uint32_t> started;
    for (int i = 0; i < kTimers; ++i) {
      const std::uint32_t id = service.timeSetEvent(
          1 + i % 3, 1, [&](auto...) { ++ticks; }, 0, kTimePeriodic);
      ASSERT_NE(id, 0u);
      started.push_back(id);
      ids.insert(id);
    }
    ASSERT_TRUE(WaitFor([&] { return ticks >= kTimers; }));
    // Half are killed here, the rest are left to the destructor.
    for (std::size_t i = 0; i < started.size(); i += 2) {
      EXPECT_EQ(service.timeKillEvent(started[i]), 0u);
    }
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kTimers));
  const int seen = ticks;
  Linger();
  EXPECT_EQ(ticks, seen) << "a timer outlived its service";

  // Ids are not reused, not even by another service.
  PosixTimerService later;
  const std::uint32_t id = later.timeSetEvent(10, 1, kIgnore, 0, kTimePeriodic);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(ids.count(id), 0u);
}

}  // namespace
}  // namespace kepdmx
