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

namespace kepdmx {

// Each timer runs on a thread of its own and calls back at start + k * period
// (k = 1, 2, ...), measured on CLOCK_MONOTONIC with 1 ms resolution or better.
// Callbacks of one timer never overlap. When a callback overruns one or more
// deadlines, the missed ones are skipped: the next call comes at the first
// deadline still ahead, so a slow tick never causes a burst of catch-up calls.
// Anything a callback throws is swallowed and the timer keeps ticking.
//
// Only periodic timers are offered: a request with a period of 0, without the
// periodic flag (a one-shot), with any other flag set or without a callback is
// refused with id 0.
// Ids are non-zero and never handed out twice in the life of the process.
class PosixTimerService final : public TimerService {
 public:
  // Returned by timeKillEvent for an id that names no live timer.
  static constexpr std::uint32_t kUnknownTimer = 1;

  // raisePriority: try to run timer threads under SCHED_FIFO; silently keeps the
  // normal policy when the process is not permitted to.
  explicit PosixTimerService(bool raisePriority = false);
  // Kills every timer that is still running and waits for their threads.
  ~PosixTimerService() override;
  PosixTimerService(const PosixTimerService&) = delete;
  PosixTimerService& operator=(const PosixTimerService&) = delete;

  // resolutionMs is accepted and not used: deadlines are kept to 1 ms or better.
  // Returns 0 when refused (see above) or when no thread could be started.
  std::uint32_t timeSetEvent(std::uint32_t periodMs, std::uint32_t resolutionMs,
                             TimerCallback callback, std::uintptr_t user,
                             std::uint32_t flags) override EXCLUDES(mutex_);
  // Stops the timer and returns 0 once no further callback can come; a callback in
  // progress on the timer's thread is waited for. Called from inside that timer's
  // own callback it only marks the timer stopped (no deadlock): the current call
  // is the last, and its thread is joined later. kUnknownTimer, with no effect,
  // for an id that is unknown or already killed. Killing each other from inside
  // two timers' callbacks at once deadlocks, as two threads joining each other do.
  std::uint32_t timeKillEvent(std::uint32_t id) override EXCLUDES(mutex_);

 private:
  struct Timer;  // state shared by the service and the timer's thread
  struct Entry {
    std::shared_ptr<Timer> timer;
    std::thread thread;
  };

  // The timer's thread: calls back at start + k * period until stopped.
  static void Run(Timer& timer, bool raisePriority, std::chrono::steady_clock::time_point start);
  // Joins the threads of timers killed from their own callback once they have
  // ended, outside the lock.
  void JoinFinished() EXCLUDES(mutex_);

  const bool raisePriority_;
  sync::Mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> timers_ GUARDED_BY(mutex_);
  std::list<Entry> finishing_ GUARDED_BY(mutex_);  // killed from inside their own callback
};

}  // namespace kepdmx
