// The timer port's defaults: a service that cannot bring a tick forward, on the
// steady clock.
#include "kepdmx/timer_service.h"

#include <thread>

namespace kepdmx {

bool TimerService::TickSoon(TimerHandle /*handle*/, std::chrono::microseconds /*sinceLast*/) {
  return false;
}

TimerService::Clock::time_point TimerService::Now() {
  return Clock::now();
}

void TimerService::SleepUntil(Clock::time_point until) {
  std::this_thread::sleep_until(until);
}

}  // namespace kepdmx
