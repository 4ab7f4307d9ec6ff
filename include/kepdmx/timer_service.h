// Port to the periodic timer service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "kepdmx/export.h"

namespace kepdmx {

// Names a running timer. kNone (0) names none: the handle of a refused request.
enum class TimerHandle : std::uint32_t { kNone = 0 };

// What a timer calls once per period, on the service's own thread, or on the
// thread of a TickSoon that runs it (see there).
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
  // Brings the timer's next tick forward, keeping the ticks to at most one per
  // sinceLast in the long run: a request is answered by a tick at once unless
  // the ticks so far are more than half of sinceLast ahead of that rate (each
  // counted from when it was due, not from when its thread got to run it). A
  // request that comes while they are belongs to a burst (an application
  // catching up after a stall): the next request that comes in step answers it,
  // or else a tick half of sinceLast after the rate allows one. So requests at
  // a steady rate up to 1 / sinceLast, with jitter up to half of sinceLast, are
  // each answered at once, and after a burst the ticks are in step again with
  // the next request. The periodic schedule goes on from each tick brought
  // forward. Requests made before a tick begins are answered by it, so many
  // requests within sinceLast give one tick. False, with no effect, when handle
  // names no running timer or the service cannot bring ticks forward (the
  // default): the timer then simply keeps its period. A service may run a tick
  // that answers a request at once on the calling thread, inside this call,
  // ticks still one at a time: so the caller holds no lock the tick takes.
  virtual bool TickSoon(TimerHandle handle, std::chrono::microseconds sinceLast);

  // The clock the timers run on, and a wait on it, for a tick that has to let
  // a card finish before it goes on. By default the steady clock and a sleep.
  using Clock = std::chrono::steady_clock;
  virtual Clock::time_point Now();
  virtual void SleepUntil(Clock::time_point until);
};

}  // namespace kepdmx
