// The timer port's default for services that cannot bring a tick forward.
#include "kepdmx/timer_service.h"

namespace kepdmx {

bool TimerService::TickSoon(TimerHandle /*handle*/, std::chrono::microseconds /*sinceLast*/) {
  return false;
}

}  // namespace kepdmx
