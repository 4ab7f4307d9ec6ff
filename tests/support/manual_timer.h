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

  // A clock that only waits move: each wait jumps to its end.
  Clock::time_point Now() override { return now; }
  void SleepUntil(Clock::time_point until) override;

  // Calls every active timer's tick once.
  void FireAll();
  std::size_t active() const { return ticks_.size(); }

  std::vector<TimerRequest> requests;
  std::vector<TimerHandle> stops;
  std::vector<std::pair<TimerHandle, std::chrono::microseconds>> tickSoon;
  Clock::time_point now{std::chrono::seconds(1)};
  std::vector<Clock::duration> waits;  // each SleepUntil's length

 private:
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
