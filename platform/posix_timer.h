// The periodic timer service on Linux: one thread per timer, ticking at absolute
// deadlines on the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>
#include <unordered_map>

#include "kepdmx/timer_service.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"
#include "timer_spin_setting.h"

namespace kepdmx {

// Each timer runs on a thread of its own and ticks at start + k * period
// (k = 1, 2, ...), measured on CLOCK_MONOTONIC with 1 ms resolution or better.
// Under the real-time policy the thread spins the last stretch before each
// deadline instead of sleeping through it, so that a late wake-up does not
// make a late tick; the stretch follows how late its wake-ups come
// (wake_lead.h): long enough that one tick in a hundred starts more than half
// a percent of the period late, at most maxSpin (2 ms unless told otherwise,
// none when zero) and an eighth of the period.
// Ticks of one timer never overlap. When a tick overruns one or more
// deadlines, the missed ones are skipped: the next tick comes at the first
// deadline still ahead, so a slow tick never causes a burst of catch-up ticks.
// A tick brought forward (TickSoon) restarts the schedule: the next ones come
// at its own start + k * period. A request answered at once while no tick runs
// runs its tick on the requesting thread, inside TickSoon; the timer's thread
// starts no tick until it has ended, so ticks still never overlap.
// Anything a tick throws is swallowed and the timer keeps ticking.
//
// A request with a period of zero or an empty tick is refused with kNone.
// Handles are never handed out twice in the life of the process.
class PosixTimerService final : public TimerService {
 public:
  // raisePriority: try to run timer threads under SCHED_FIFO; silently keeps the
  // normal policy when the process is not permitted to. maxSpin: the most a
  // real-time timer thread spins before a deadline.
  explicit PosixTimerService(bool raisePriority = false,
                             std::chrono::microseconds maxSpin = kDefaultTimerSpin);
  // Stops every timer that is still running and waits for their threads.
  ~PosixTimerService() override;
  PosixTimerService(const PosixTimerService&) = delete;
  PosixTimerService& operator=(const PosixTimerService&) = delete;

  // Also kNone when no thread could be started.
  TimerHandle StartPeriodic(std::chrono::milliseconds period, TickFunction tick) override
      EXCLUDES(mutex_);
  // Returns true once no further tick can come; a tick in progress on the
  // timer's thread, or on a thread whose TickSoon runs it, is waited for.
  // Called from inside that timer's own tick it only marks the timer stopped
  // (no deadlock): the current tick is the last, and its thread is joined
  // later. False, with no effect, for a handle that is unknown or already
  // stopped. Stopping each other from inside two timers' ticks at once
  // deadlocks, as two threads joining each other do.
  bool Stop(TimerHandle handle) override EXCLUDES(mutex_);
  // Runs the tick on the calling thread when it is answered at once and no
  // tick runs (the caller must hold no lock the tick takes), else wakes the
  // timer's thread for it; cheap enough to call for every frame.
  bool TickSoon(TimerHandle handle, std::chrono::microseconds sinceLast) override EXCLUDES(mutex_);

 private:
  struct Timer;  // state shared by the service and the timer's thread
  struct Entry {
    std::shared_ptr<Timer> timer;
    std::thread thread;
  };

  // The timer's thread: calls back at start + k * period until stopped.
  static void Run(Timer& timer, bool raisePriority, std::chrono::microseconds maxSpin);
  // Joins the threads of timers stopped from their own tick once they have
  // ended, outside the lock.
  void JoinFinished() EXCLUDES(mutex_);

  const bool raisePriority_;
  const std::chrono::microseconds maxSpin_;
  sync::Mutex mutex_;
  std::unordered_map<TimerHandle, Entry> timers_ GUARDED_BY(mutex_);
  std::list<Entry> finishing_ GUARDED_BY(mutex_);  // stopped from inside their own tick
};

}  // namespace kepdmx
