/*
 * A timer service fired by hand, plus a clock that jumps to the end of each wait. StartPeriodic
 * keeps tick functions by handle and FireAll calls them, while the request, stop and TickSoon logs
 * let tests check what was asked. Only the clock is guarded by clockMutex_, for ticks on another
 * thread.
 */
#include "support/manual_timer.h"

#include <algorithm>

namespace kepdmx::test {

TimerHandle ManualTimer::StartPeriodic(std::chrono::milliseconds period, TickFunction tick) {
  TimerRequest r{period, TimerHandle::kNone};
  // A refused request is logged with kNone and uses up no handle, so accepted timers still get 1,
  // 2, ...
  if (period > std::chrono::milliseconds::zero() && tick) {
    r.handle = static_cast<TimerHandle>(next_++);
    ticks_[r.handle] = std::move(tick);
  }
  requests.push_back(r);
  return r.handle;
}

bool ManualTimer::Stop(TimerHandle handle) {
  stops.push_back(handle);
  // Every stop is logged; the result is false for an unknown handle or a second stop.
  return ticks_.erase(handle) != 0;
}

bool ManualTimer::TickSoon(TimerHandle handle, std::chrono::microseconds sinceLast) {
  tickSoon.emplace_back(handle, sinceLast);
  return ticks_.contains(handle);
}

TimerService::Clock::time_point ManualTimer::Now() {
  sync::MutexLock lock(clockMutex_);
  return now_;
}

void ManualTimer::SleepUntil(Clock::time_point until) {
  sync::MutexLock lock(clockMutex_);
  waits_.push_back(until - now_);
  // A wait into the past logs a negative length, and max keeps the clock from going back.
  now_ = std::max(now_, until);
}

void ManualTimer::Advance(Clock::duration by) {
  sync::MutexLock lock(clockMutex_);
  now_ += by;
}

std::vector<TimerService::Clock::duration> ManualTimer::waits() const {
  sync::MutexLock lock(clockMutex_);
  return waits_;
}

void ManualTimer::ReserveWaits(std::size_t n) {
  sync::MutexLock lock(clockMutex_);
  waits_.reserve(n);
}

void ManualTimer::FireAll() {
  // Iterates a copy, so a tick that stops or starts a timer cannot break the loop.
  auto copy = ticks_;
  for (auto& [handle, tick] : copy) tick();
}

}  // namespace kepdmx::test
