#include "support/manual_timer.h"

#include <algorithm>

namespace kepdmx::test {

TimerHandle ManualTimer::StartPeriodic(std::chrono::milliseconds period, TickFunction tick) {
  TimerRequest r{period, TimerHandle::kNone};
  if (period > std::chrono::milliseconds::zero() && tick) {
    r.handle = static_cast<TimerHandle>(next_++);
    ticks_[r.handle] = std::move(tick);
  }
  requests.push_back(r);
  return r.handle;
}

bool ManualTimer::Stop(TimerHandle handle) {
  stops.push_back(handle);
  return ticks_.erase(handle) != 0;
}

bool ManualTimer::TickSoon(TimerHandle handle, std::chrono::microseconds sinceLast) {
  tickSoon.emplace_back(handle, sinceLast);
  return ticks_.contains(handle);
}

void ManualTimer::SleepUntil(Clock::time_point until) {
  waits.push_back(until - now);
  now = std::max(now, until);
}

void ManualTimer::FireAll() {
  auto copy = ticks_;
  for (auto& [handle, tick] : copy) tick();
}

}  // namespace kepdmx::test
