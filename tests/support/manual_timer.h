// Port fakes for the timer service and the system directory: a timer a test
// fires by hand, and a fixed directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kepdmx/system_directory.h"
#include "kepdmx/timer_service.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"

namespace kepdmx::test {

struct TimerRequest {
  std::chrono::milliseconds period{0};
  TimerHandle handle = TimerHandle::kNone;  // kNone: refused
};

// Refuses a period of zero, as the real service does; hands out handles 1, 2, ...
class ManualTimer : public TimerService {
 public:
  TimerHandle StartPeriodic(std::chrono::milliseconds period, TickFunction tick) override;
  bool Stop(TimerHandle handle) override;
  // Records the request; true for an active timer. The test fires by hand.
  bool TickSoon(TimerHandle handle, std::chrono::microseconds sinceLast) override;

  // A clock that only waits and the test move: each wait jumps to its end. Any
  // thread: ticks may run beside the host's thread.
  Clock::time_point Now() override EXCLUDES(clockMutex_);
  void SleepUntil(Clock::time_point until) override EXCLUDES(clockMutex_);
  void Advance(Clock::duration by) EXCLUDES(clockMutex_);
  // Each SleepUntil's length, in order.
  std::vector<Clock::duration> waits() const EXCLUDES(clockMutex_);
  void ReserveWaits(std::size_t n) EXCLUDES(clockMutex_);

  // Calls every active timer's tick once.
  void FireAll();
  std::size_t active() const { return ticks_.size(); }

  std::vector<TimerRequest> requests;
  std::vector<TimerHandle> stops;
  std::vector<std::pair<TimerHandle, std::chrono::microseconds>> tickSoon;

 private:
  mutable sync::Mutex clockMutex_;
  Clock::time_point now_ GUARDED_BY(clockMutex_){std::chrono::seconds(1)};
  std::vector<Clock::duration> waits_ GUARDED_BY(clockMutex_);
  std::uint32_t next_ = 1;
  std::map<TimerHandle, TickFunction> ticks_;
};

class FixedSystemDirectory : public SystemDirectory {
 public:
  explicit FixedSystemDirectory(std::string dir = "/usr/lib/kepdmx") : dir(std::move(dir)) {}
  std::string Path() override { return dir; }
  std::string dir;
};

}  // namespace kepdmx::test
