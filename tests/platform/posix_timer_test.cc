#include "platform/posix_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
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

// A short look for ticks that must not come.
void Linger() {
  std::this_thread::sleep_for(30ms);
}

const auto kIgnore = [] {};

TEST(PosixTimerTest, RefusesWhatItDoesNotServeWithNoHandle) {
  PosixTimerService service;
  EXPECT_EQ(service.StartPeriodic(0ms, kIgnore), TimerHandle::kNone);
  EXPECT_EQ(service.StartPeriodic(-5ms, kIgnore), TimerHandle::kNone);
  EXPECT_EQ(service.StartPeriodic(10ms, TickFunction()), TimerHandle::kNone);
}

// Run with and without the request for a real-time policy, and with it but no
// spin, none of which must change when the ticks come.
struct Policy {
  const char* name;
  bool raise;
  std::chrono::microseconds spin;
};

class PosixTimerTicksTest : public testing::TestWithParam<Policy> {};

TEST_P(PosixTimerTicksTest, NeverTicksBeforeADeadline) {
  constexpr auto kPeriod = 3ms;
  PosixTimerService service(GetParam().raise, GetParam().spin);
  std::mutex mutex;
  std::vector<Clock::time_point> ticks;
  const Clock::time_point before = Clock::now();
  const TimerHandle handle = service.StartPeriodic(kPeriod, [&] {
    const auto at = Clock::now();
    std::lock_guard lock(mutex);
    ticks.push_back(at);
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return ticks.size() >= 4;
  }));
  EXPECT_TRUE(service.Stop(handle));

  std::lock_guard lock(mutex);
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    SCOPED_TRACE(k);
    // Deadlines are start + (k + 1) periods; the start lies after `before`.
    EXPECT_GE(ticks[k] - before, static_cast<int>(k + 1) * kPeriod);
  }
}

INSTANTIATE_TEST_SUITE_P(Priority, PosixTimerTicksTest,
                         testing::Values(Policy{"Normal", false, kDefaultTimerSpin},
                                         Policy{"Raised", true, kDefaultTimerSpin},
                                         Policy{"RaisedWithoutSpin", true, 0us}),
                         [](const auto& info) { return info.param.name; });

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
  const TimerHandle handle = service.StartPeriodic(kPeriod, [&] {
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
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return starts.size() >= 4;
  }));
  EXPECT_TRUE(service.Stop(handle));

  EXPECT_FALSE(overlapped);
  std::lock_guard lock(mutex);
  for (std::size_t n = 2; n <= 4; ++n) {
    EXPECT_GT(starts[n - 1] - firstEnd, static_cast<int>(n - 2) * kPeriod) << "tick " << n;
  }
}

// Tick times of one timer, for the tests that bring ticks forward.
struct TickLog {
  std::mutex mutex;
  std::vector<Clock::time_point> ticks;
  void Add() {
    const auto at = Clock::now();
    std::lock_guard lock(mutex);
    ticks.push_back(at);
  }
  std::vector<Clock::time_point> Get() {
    std::lock_guard lock(mutex);
    return ticks;
  }
  bool WaitForCount(std::size_t n) {
    return WaitFor([&] { return Get().size() >= n; });
  }
};

// A timer whose own period never comes within a test, and its first tick,
// brought forward at once (no tick yet: nothing to keep a distance from).
struct BroughtForward {
  explicit BroughtForward(std::chrono::milliseconds gap) : gap(gap) {
    handle = service.StartPeriodic(100s, [this] { log.Add(); });
    asked = Clock::now();
    first = service.TickSoon(handle, gap) && log.WaitForCount(1);
  }
  bool Request() { return service.TickSoon(handle, gap); }

  const std::chrono::milliseconds gap;
  TickLog log;  // outlives the service, whose ticks write to it
  PosixTimerService service;
  TimerHandle handle = TimerHandle::kNone;
  Clock::time_point asked;
  bool first = false;
};

TEST(PosixTimerTest, TickSoonBringsATickForwardAndRestartsTheSchedule) {
  constexpr auto kPeriod = 1000ms;
  TickLog log;  // outlives the service, whose ticks write to it
  PosixTimerService service;
  const Clock::time_point start = Clock::now();
  const TimerHandle handle = service.StartPeriodic(kPeriod, [&] { log.Add(); });
  std::this_thread::sleep_for(300ms);
  // No tick yet: nothing to keep a distance from.
  ASSERT_TRUE(service.TickSoon(handle, 500ms));
  ASSERT_TRUE(log.WaitForCount(2));
  EXPECT_TRUE(service.Stop(handle));
  const auto ticks = log.Get();
  EXPECT_LT(ticks[0] - start, kPeriod);  // brought forward
  // The next comes a whole period after it, not at the old schedule's deadline.
  EXPECT_GE(ticks[1] - ticks[0], kPeriod);
}

TEST(PosixTimerTest, TickSoonKeepsItsDistanceAndManyRequestsGiveOneTick) {
  BroughtForward t(300ms);
  ASSERT_TRUE(t.first);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.Request());
  ASSERT_TRUE(t.log.WaitForCount(2));
  std::this_thread::sleep_for(t.gap + 100ms);
  const auto ticks = t.log.Get();
  EXPECT_EQ(ticks.size(), 2u);
  EXPECT_GE(ticks[1] - t.asked, t.gap);  // a gap after the first was due

  EXPECT_TRUE(t.service.Stop(t.handle));
  EXPECT_FALSE(t.Request());                                    // stopped
  EXPECT_FALSE(t.service.TickSoon(TimerHandle{12345}, t.gap));  // never handed out
}

// A request up to half a distance before its time (jitter) is answered at once.
TEST(PosixTimerTest, TickSoonTakesARequestHalfADistanceEarlyAtOnce) {
  BroughtForward t(600ms);
  ASSERT_TRUE(t.first);
  std::this_thread::sleep_until(t.asked + t.gap / 2 + 20ms);
  const Clock::time_point early = Clock::now();
  ASSERT_TRUE(t.Request());
  ASSERT_TRUE(t.log.WaitForCount(2));
  EXPECT_LT(t.log.Get()[1] - early, 250ms);  // not held until the distance is over
}

// A request right after a tick (a burst) waits, unless a request in step
// comes first and is answered at once.
TEST(PosixTimerTest, TickSoonLetsABurstFallBackInStep) {
  BroughtForward t(300ms);
  ASSERT_TRUE(t.first);
  ASSERT_TRUE(t.Request());  // at once after it: a burst
  std::this_thread::sleep_until(t.asked + t.gap + 50ms);
  EXPECT_EQ(t.log.Get().size(), 1u);  // not at the distance: that would trail the next request
  const Clock::time_point next = Clock::now();
  ASSERT_TRUE(t.Request());  // in step again: at once
  ASSERT_TRUE(t.log.WaitForCount(2));
  std::this_thread::sleep_until(t.asked + 2 * t.gap + 150ms);
  const auto ticks = t.log.Get();
  EXPECT_EQ(ticks.size(), 2u);  // the burst's request was answered with it
  EXPECT_LT(ticks[1] - next, t.gap);
}

// A request answered at once while no tick runs runs the tick on the calling
// thread, before TickSoon returns; the schedule goes on from that tick, on the
// timer's thread.
TEST(PosixTimerTest, TickSoonAnsweredAtOnceTicksOnTheCallingThread) {
  constexpr auto kPeriod = 300ms;
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, Clock::time_point>> ticks;
  auto get = [&] {
    std::lock_guard lock(mutex);
    return ticks;
  };
  PosixTimerService service;
  const TimerHandle handle = service.StartPeriodic(kPeriod, [&] {
    const auto at = Clock::now();
    std::lock_guard lock(mutex);
    ticks.emplace_back(std::this_thread::get_id(), at);
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  std::this_thread::sleep_for(kPeriod / 2);
  ASSERT_TRUE(service.TickSoon(handle, 100ms));
  ASSERT_EQ(get().size(), 1u) << "not ticked inside TickSoon";
  EXPECT_EQ(get()[0].first, std::this_thread::get_id());

  ASSERT_TRUE(WaitFor([&] { return get().size() >= 2; }));
  EXPECT_TRUE(service.Stop(handle));
  const auto after = get();
  EXPECT_NE(after[1].first, std::this_thread::get_id());
  // A period after the requested tick (less what the tick took to note its
  // time), not at the first schedule's deadline half a period after it.
  EXPECT_GE(after[1].second - after[0].second, kPeriod - 10ms);
}

// Requests from two threads against a timer that ticks every millisecond:
// ticks run on three threads and never overlap. Raised, the timer's thread
// spins before its deadlines while the requests come.
TEST_P(PosixTimerTicksTest, TicksRunByRequestsNeverOverlapTheTimersOwn) {
  PosixTimerService service(GetParam().raise, GetParam().spin);
  std::atomic<int> active{0}, ticks{0};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const TimerHandle handle = service.StartPeriodic(1ms, [&] {
    if (active.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(100us);
    ++ticks;
    active.fetch_sub(1);
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  auto request = [&] {
    for (int i = 0; i < 300; ++i) {
      service.TickSoon(handle, 0us);
      std::this_thread::sleep_for(200us);
    }
  };
  std::thread other(request);
  request();
  other.join();
  EXPECT_TRUE(service.Stop(handle));
  EXPECT_FALSE(overlapped);
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), 3u) << "ticks on the two requesting threads and the timer's";
}

// Stop on another thread waits for a tick that a request runs; Stop from
// inside such a tick ends the timer without waiting for itself.
TEST(PosixTimerTest, StopWaitsForATickRunByARequest) {
  PosixTimerService service;
  std::atomic<bool> entered{false}, release{false}, ended{false};
  const TimerHandle handle = service.StartPeriodic(100s, [&] {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
    ended = true;
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  std::thread requester([&] { service.TickSoon(handle, 10ms); });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_TRUE(service.Stop(handle));
    stopped = true;
    EXPECT_TRUE(ended) << "Stop returned while the tick still ran";
  });
  Linger();
  EXPECT_FALSE(stopped);
  release = true;
  stopper.join();
  requester.join();

  std::atomic<TimerHandle> self{TimerHandle::kNone};
  std::atomic<int> inside{0};
  const TimerHandle own = service.StartPeriodic(100s, [&] {
    ++inside;
    if (self.load() != TimerHandle::kNone) {
      EXPECT_TRUE(service.Stop(self.load()));
    }
  });
  self = own;
  EXPECT_TRUE(service.TickSoon(own, 10ms));
  EXPECT_EQ(inside, 1);
  EXPECT_FALSE(service.TickSoon(own, 10ms));  // stopped
}

TEST(PosixTimerTest, StopWaitsForTheTickInProgress) {
  PosixTimerService service;
  std::atomic<bool> entered{false}, ended{false}, stopped{false}, lateCall{false};
  const TimerHandle handle = service.StartPeriodic(1ms, [&] {
    if (stopped) lateCall = true;
    if (entered.exchange(true)) return;
    std::this_thread::sleep_for(50ms);
    ended = true;
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));

  EXPECT_TRUE(service.Stop(handle));
  stopped = true;
  EXPECT_TRUE(ended) << "Stop returned while the tick still ran";
  Linger();
  EXPECT_FALSE(lateCall);
}

TEST(PosixTimerTest, StopFromInsideItsOwnTickEndsTheTimer) {
  PosixTimerService service;
  std::atomic<int> ticks{0};
  std::atomic<bool> stoppedInside{false}, stopResult{false}, lateCall{false};
  // The tick learns its own handle once StartPeriodic has returned it.
  std::atomic<TimerHandle> self{TimerHandle::kNone};
  const TimerHandle handle = service.StartPeriodic(1ms, [&] {
    if (stoppedInside) lateCall = true;
    const TimerHandle own = self.load();
    if (own != TimerHandle::kNone && ++ticks == 3) {
      stopResult = service.Stop(own);
      stoppedInside = true;
    }
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  self = handle;
  ASSERT_TRUE(WaitFor([&] { return stoppedInside.load(); }));
  EXPECT_TRUE(stopResult);
  Linger();
  EXPECT_FALSE(lateCall);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(service.Stop(handle));

  // The service goes on serving; the ended thread is joined along the way.
  std::atomic<int> otherTicks{0};
  const TimerHandle other = service.StartPeriodic(1ms, [&] { ++otherTicks; });
  ASSERT_TRUE(WaitFor([&] { return otherTicks > 0; }));
  EXPECT_TRUE(service.Stop(other));
}

TEST(PosixTimerTest, StoppingAnUnknownOrStoppedHandleChangesNothing) {
  PosixTimerService service;
  std::atomic<int> firstTicks{0}, secondTicks{0};
  const TimerHandle first = service.StartPeriodic(1ms, [&] { ++firstTicks; });
  const TimerHandle second = service.StartPeriodic(1ms, [&] { ++secondTicks; });
  ASSERT_NE(first, TimerHandle::kNone);
  ASSERT_NE(second, TimerHandle::kNone);

  EXPECT_FALSE(service.Stop(TimerHandle::kNone));
  EXPECT_FALSE(service.Stop(static_cast<TimerHandle>(static_cast<std::uint32_t>(second) + 1000)));
  EXPECT_TRUE(service.Stop(first));
  EXPECT_FALSE(service.Stop(first));

  const int seen = secondTicks;
  EXPECT_TRUE(WaitFor([&] { return secondTicks > seen; })) << "the other timer stopped";
  EXPECT_TRUE(service.Stop(second));
}

TEST(PosixTimerTest, SwallowsExceptionsAndKeepsTicking) {
  PosixTimerService service;
  std::atomic<int> ticks{0};
  const TimerHandle handle = service.StartPeriodic(1ms, [&] {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  ASSERT_NE(handle, TimerHandle::kNone);
  EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
  EXPECT_TRUE(service.Stop(handle));
}

TEST(PosixTimerTest, ManyTimersWithUniqueHandlesEndCleanly) {
  constexpr int kTimers = 64;
  std::atomic<int> ticks{0};
  std::set<TimerHandle> handles;
  {
    PosixTimerService service;
    std::vector<TimerHandle> started;
    for (int i = 0; i < kTimers; ++i) {
      const TimerHandle handle =
          service.StartPeriodic(std::chrono::milliseconds(1 + i % 3), [&] { ++ticks; });
      ASSERT_NE(handle, TimerHandle::kNone);
      started.push_back(handle);
      handles.insert(handle);
    }
    ASSERT_TRUE(WaitFor([&] { return ticks >= kTimers; }));
    // Half are stopped here, the rest are left to the destructor.
    for (std::size_t i = 0; i < started.size(); i += 2) {
      EXPECT_TRUE(service.Stop(started[i]));
    }
  }
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(kTimers));
  const int seen = ticks;
  Linger();
  EXPECT_EQ(ticks, seen) << "a timer outlived its service";

  // Handles are not reused, not even by another service.
  PosixTimerService later;
  const TimerHandle handle = later.StartPeriodic(10ms, kIgnore);
  EXPECT_NE(handle, TimerHandle::kNone);
  EXPECT_EQ(handles.count(handle), 0u);
}

}  // namespace
}  // namespace kepdmx
