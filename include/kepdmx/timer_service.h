// Port to the periodic timer service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "kepdmx/export.h"

namespace kepdmx {

// Names a running timer. kNone (0) names none: the handle of a refused request.
enum class TimerHandle : std::uint32_t { kNone = 0 };

// What a timer calls once per period, on the service's own thread.
using TickFunction = std::function<void()>;

class KEPDMX_API TimerService {
 public:
  virtual ~TimerService() = default;
  // Starts a periodic timer that calls tick once per period, one call at a time.
  // Returns its handle, never handed out twice; kNone when the request is
  // refused (a period of zero or an empty tick, among others).
  virtual TimerHandle StartPeriodic(std::chrono::milliseconds period, TickFunction tick) = 0;
  // Stops a timer: when it returns, no further tick comes (a tick in progress on
  // another thread has ended). False, with no effect, when handle names no
  // running timer.
  virtual bool Stop(TimerHandle handle) = 0;
  // Brings the timer's next tick forward: it comes at once when at least
  // sinceLast has passed since the last tick was due (or when none has come
  // yet), otherwise as soon as it has; the periodic schedule then goes on from
  // that tick. (Measured from when a tick was due, not from when its thread got
  // to run it, so requests at a steady rate just above 1 / sinceLast keep being
  // answered at once instead of falling behind by each tick's wake-up time.)
  // A request less than half of sinceLast after the last tick was due belongs
  // to a burst (an application catching up after a stall): its tick comes
  // sinceLast later than that, unless a later request brings it forward, so
  // the ticks fall back in step with the requests that follow instead of
  // trailing each of them by most of sinceLast for as long as they come. Requests made before a
  // tick begins are answered by it, so many requests within sinceLast give one tick. False, with no
  // effect, when handle names no running timer or the service cannot bring ticks forward (the
  // default): the timer then simply keeps its period.
  virtual bool TickSoon(TimerHandle handle, std::chrono::microseconds sinceLast);
};

}  // namespace kepdmx
