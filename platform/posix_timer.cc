#include "posix_timer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "wake_lead.h"

namespace kepdmx {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using sync::MutexLock;

// Handles come from one counter for the whole process, so none is ever handed
// out twice, not even by two services.
constinit std::atomic<std::uint64_t> nextHandle{1};

// How late one tick in a hundred may start, as a share of the period: half a
// percent, 115 µs at 23 ms. Aiming every tick at its deadline itself would
// spin through a wake-up's ordinary delay on every tick (80-190 µs on an idle
// virtual machine); a tick this late costs a frame nothing.
constexpr int kToleranceDivisor = 200;

// True when the thread got the real-time policy; without the permission it
// simply keeps the normal one.
bool RaiseThreadPriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Joins a timer's thread, or lets it go when this is that thread itself (the
// service destroyed from inside a tick): the thread touches only its Timer,
// which it co-owns, so it can finish on its own.
void Release(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

struct PosixTimerService::Timer {
  Timer(Clock::duration period, TickFunction tick, Clock::time_point start)
      : period(period), tick(std::move(tick)), deadline(start + period) {}

  const Clock::duration period;
  const TickFunction tick;

  sync::Mutex mutex;
  sync::CondVar wake;
  bool stopped GUARDED_BY(mutex) = false;
  // The next tick of the periodic schedule.
  Clock::time_point deadline GUARDED_BY(mutex);
  // The distance of the latest request, and when the next tick is due at one
  // tick per distance from the ticks so far (each counted from when it was
  // due, its deadline or the time a request brought it forward to); nullopt
  // before the first request.
  std::optional<Clock::duration> distance GUARDED_BY(mutex);
  std::optional<Clock::time_point> nominal GUARDED_BY(mutex);
  // A tick brought forward to this time, not yet begun.
  std::optional<Clock::time_point> early GUARDED_BY(mutex);
  // A tick runs, on the timer's thread or (inlineBy) on a thread whose request
  // ran it; the other waits for its end.
  bool ticking GUARDED_BY(mutex) = false;
  std::optional<std::thread::id> inlineBy GUARDED_BY(mutex);
  // Threads waiting in wake for a tick to end: only then does its end notify,
  // so that a tick run by a request does not wake the timer's thread.
  int awaitingTick GUARDED_BY(mutex) = 0;
  // Counts the changes that the timer's thread waits for (a request, a stop, a
  // tick's end), so that a thread spinning before a deadline without the lock
  // sees one. An atomic: it is only a hint to stop spinning and look again
  // under mutex, where everything it hints at is read.
  std::atomic<std::uint64_t> changes{0};
  // The thread has left its loop for good. An atomic, not under mutex: the
  // service polls it under its own lock, and the release store orders every
  // access of the thread before it.
  std::atomic<bool> finished{false};

  void Stop() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    stopped = true;
    NotifyLocked();
  }

  // Wakes the timer's thread, sleeping or spinning, to look again.
  void NotifyLocked() REQUIRES(mutex) {
    changes.fetch_add(1, std::memory_order_relaxed);
    wake.NotifyAll();
  }

  // Waits in wake until the tick that runs has ended.
  void AwaitTickEnd(MutexLock& lock) REQUIRES(mutex) {
    ++awaitingTick;
    wake.Wait(lock);
    --awaitingTick;
  }

  // Returns once no other thread runs a tick it requested; the thread inside
  // its own request's tick (stopping the timer from there) does not wait.
  void AwaitRequestedTick() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    while (ticking && inlineBy && *inlineBy != std::this_thread::get_id()) AwaitTickEnd(lock);
  }

  // Begins a tick due at `due`, which answers every request made so far;
  // returns when it began.
  Clock::time_point BeginTickLocked(Clock::time_point due) REQUIRES(mutex) {
    early.reset();
    if (distance) nominal = std::max(nominal.value_or(due), due) + *distance;
    ticking = true;
    return Clock::now();
  }

  // Calls the tick function, outside the lock.
  void CallTick() noexcept {
    try {
      tick();
    } catch (...) {
      // The control handles its own errors inside the tick; this only keeps a
      // stray exception from ending the process.
    }
  }

  // Ends a tick that began at `began`. A tick brought forward (before its
  // deadline) starts the schedule again from itself.
  void EndTickLocked(bool brought, Clock::time_point began) REQUIRES(mutex) {
    ticking = false;
    inlineBy.reset();
    deadline = brought ? began + period : deadline + period;
    const Clock::time_point now = Clock::now();
    if (deadline <= now) {
      // Overran: skip every deadline already past instead of catching up.
      deadline += ((now - deadline) / period + 1) * period;
    }
    changes.fetch_add(1, std::memory_order_relaxed);
    if (awaitingTick > 0) wake.NotifyAll();
  }
};

PosixTimerService::PosixTimerService(bool raisePriority, std::chrono::microseconds maxSpin)
    : raisePriority_(raisePriority),
      maxSpin_(std::max(maxSpin, std::chrono::microseconds::zero())) {}

PosixTimerService::~PosixTimerService() {
  // A tick could start a new timer while we stop the others: repeat until
  // nothing is left.
  for (;;) {
    std::unordered_map<TimerHandle, Entry> timers;
    std::list<Entry> finishing;
    {
      MutexLock lock(mutex_);
      timers.swap(timers_);
      finishing.swap(finishing_);
    }
    if (timers.empty() && finishing.empty()) break;
    for (auto& [id, entry] : timers) entry.timer->Stop();
    for (auto& [id, entry] : timers) {
      Release(entry.thread);
      entry.timer->AwaitRequestedTick();
    }
    for (auto& entry : finishing) Release(entry.thread);
  }
}

TimerHandle PosixTimerService::StartPeriodic(std::chrono::milliseconds period, TickFunction tick) {
  if (period <= std::chrono::milliseconds::zero() || !tick) return TimerHandle::kNone;
  JoinFinished();

  MutexLock lock(mutex_);
  const std::uint64_t next = nextHandle.fetch_add(1, std::memory_order_relaxed);
  if (next > std::numeric_limits<std::uint32_t>::max()) return TimerHandle::kNone;  // used up
  const auto handle = static_cast<TimerHandle>(next);

  auto timer = std::make_shared<Timer>(period, std::move(tick), Clock::now());
  const auto slot = timers_.try_emplace(handle, Entry{timer, std::thread()}).first;
  // The thread starts under the lock, so a tick that stops its own timer at
  // once finds the entry complete.
  try {
    slot->second.thread =
        std::thread([timer, raise = raisePriority_, spin = maxSpin_] { Run(*timer, raise, spin); });
  } catch (const std::system_error&) {
    timers_.erase(slot);
    return TimerHandle::kNone;
  }
  return handle;
}

bool PosixTimerService::Stop(TimerHandle handle) {
  JoinFinished();

  Entry entry;
  {
    MutexLock lock(mutex_);
    auto found = timers_.find(handle);
    if (found == timers_.end()) return false;
    entry = std::move(found->second);
    timers_.erase(found);
  }
  entry.timer->Stop();
  if (entry.thread.get_id() == std::this_thread::get_id()) {
    // Inside this timer's own tick: the loop ends when the tick returns; a
    // later call (or the destructor) joins the thread.
    MutexLock lock(mutex_);
    finishing_.push_back(std::move(entry));
    return true;
  }
  entry.thread.join();  // waits for a tick in progress on it
  entry.timer->AwaitRequestedTick();
  return true;
}

bool PosixTimerService::TickSoon(TimerHandle handle, std::chrono::microseconds sinceLast) {
  std::shared_ptr<Timer> timer;
  {
    MutexLock lock(mutex_);
    auto found = timers_.find(handle);
    if (found == timers_.end()) return false;
    timer = found->second.timer;
  }
  MutexLock lock(timer->mutex);
  if (timer->stopped) return false;
  const Clock::time_point now = Clock::now();
  timer->distance = sinceLast;
  Clock::time_point due = now;
  // More than half a distance ahead of the rate: one of a burst, answered by
  // the next request in step, else half a distance after its time.
  const Clock::duration half = sinceLast / 2;
  if (timer->nominal && now < *timer->nominal - half) due = *timer->nominal + half;
  if (due == now && !timer->ticking) {
    // Answered at once while no tick runs: this thread runs the tick, which
    // spares waking the timer's thread and a switch to it. The timer's thread
    // starts no tick meanwhile, and its schedule goes on from this one.
    const bool brought = now < timer->deadline;
    const Clock::time_point began = timer->BeginTickLocked(now);
    timer->inlineBy = std::this_thread::get_id();
    lock.Unlock();
    timer->CallTick();
    lock.Lock();
    timer->EndTickLocked(brought, began);
    return true;
  }
  if (!timer->early || due < *timer->early) {
    timer->early = due;
    timer->NotifyLocked();
  }
  return true;
}

void PosixTimerService::Run(Timer& timer, bool raisePriority, std::chrono::microseconds maxSpin) {
  // Under the real-time policy the thread sleeps until a lead before each
  // deadline and spins the rest, so that a late wake-up does not make a late
  // tick; under the normal policy a spin would only be preempted. At most an
  // eighth of the period: under a heavy load a 2 ms spin costs about a tenth
  // of a CPU at 44 ticks a second, beside a 2-job build about 1 % of one.
  const Clock::duration cap = std::min<Clock::duration>(maxSpin, timer.period / 8);
  const bool spin = raisePriority && RaiseThreadPriority() && cap > Clock::duration::zero();
  pthread_setname_np(pthread_self(), "kepdmx timer");  // as top -H and perf show it
  WakeLead lead(cap, timer.period / kToleranceDivisor);
  // Wake at the time asked: the default slack of 50 us would add to every tick.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  MutexLock lock(timer.mutex);
  for (;;) {
    Clock::time_point due = timer.deadline;
    while (!timer.stopped) {
      if (timer.ticking) {
        timer.AwaitTickEnd(lock);  // a request's tick, on its own thread
        continue;
      }
      due = timer.early ? std::min(timer.deadline, *timer.early) : timer.deadline;
      const Clock::time_point now = Clock::now();
      if (now >= due) break;
      const Clock::time_point wakeAt = spin ? due - lead.Get() : due;
      if (now < wakeAt) {
        // Timed out: how late the sleep woke sets the next lead.
        if (!timer.wake.WaitUntil(lock, wakeAt) && spin) lead.Observe(Clock::now() - wakeAt);
        continue;
      }
      // Within the lead: spin without the lock (a request may take it) until
      // the deadline or a change, then look again.
      const std::uint64_t seen = timer.changes.load(std::memory_order_relaxed);
      lock.Unlock();
      while (Clock::now() < due && timer.changes.load(std::memory_order_relaxed) == seen) {
        CpuRelax();
      }
      lock.Lock();
    }
    if (timer.stopped) break;
    const bool brought = due < timer.deadline;
    const Clock::time_point began = timer.BeginTickLocked(due);
    lock.Unlock();
    timer.CallTick();
    lock.Lock();
    timer.EndTickLocked(brought, began);
  }
  lock.Unlock();
  timer.finished.store(true, std::memory_order_release);
}

void PosixTimerService::JoinFinished() {
  std::list<Entry> done;
  {
    MutexLock lock(mutex_);
    for (auto it = finishing_.begin(); it != finishing_.end();) {
      auto current = it++;
      if (current->timer->finished.load(std::memory_order_acquire)) {
        done.splice(done.end(), finishing_, current);
      }
    }
  }
  for (auto& entry : done) Release(entry.thread);
}

}  // namespace kepdmx
