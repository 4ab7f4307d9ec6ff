// The clock of the virtual cards: when a card in hardware repeat sends its next
// frame, and the time its frames carry. A port, so that tests step hardware
// repeat frame by frame instead of waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <vector>

#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"
#include "line/net_clock.h"

namespace kepdmx33 {

// A NetClock that a card can also wait on. The card waits with its own lock and
// condition variable, so that its other reasons to wake (a stop, a new repeat
// mode) end the wait as well.
class CardClock : public NetClock {
 public:
  // A deadline that never comes: wait for a notification only.
  static constexpr TimePoint kNever = TimePoint::max();

  // Hears when the time moves other than by passing (a clock stepped by hand).
  class Listener {
   public:
    // Called without any lock of the clock's waiters held; the listener takes
    // the lock its waiter waits with and notifies it.
    virtual void TimeMoved() = 0;

   protected:
    ~Listener() = default;
  };

  // Waits on wake, with the lock released meanwhile, until the clock reads
  // deadline or later or wake is notified; it may also return early for no
  // reason, so callers loop on their predicate. The waiter is a subscribed
  // listener whose TimeMoved notifies wake.
  virtual void WaitUntil(kepdmx::sync::CondVar& wake, kepdmx::sync::MutexLock& lock,
                         TimePoint deadline) = 0;
  // listener hears TimeMoved until Unsubscribe; Unsubscribe returns once no call
  // to it is in progress.
  virtual void Subscribe(Listener& listener) = 0;
  virtual void Unsubscribe(Listener& listener) = 0;
};

// The real clock: std::chrono::steady_clock, which moves only by passing.
class SteadyCardClock final : public CardClock {
 public:
  // One for the process: it has no state.
  static SteadyCardClock& Instance();

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(kepdmx::sync::CondVar& wake, kepdmx::sync::MutexLock& lock,
                 TimePoint deadline) override;
  void Subscribe(Listener&) override {}
  void Unsubscribe(Listener&) override {}
};

// A clock for tests: time stands still until Advance moves it, which wakes every
// card that waits on it. Thread-safe.
class ManualCardClock final : public CardClock {
 public:
  TimePoint Now() const override;
  void WaitUntil(kepdmx::sync::CondVar& wake, kepdmx::sync::MutexLock& lock,
                 TimePoint deadline) override;
  void Subscribe(Listener& listener) override;
  void Unsubscribe(Listener& listener) override;

  // Moves the time on by `by` (not negative) and wakes the subscribers.
  void Advance(std::chrono::steady_clock::duration by);
  // Blocks until `count` waiters have begun, since the last Advance, to wait
  // for a deadline still ahead (kNever counts): a card's worker that waits so
  // has sent every frame due up to now.
  void AwaitSleepers(int count) const;

 private:
  struct Wait {
    TimePoint deadline;
    std::uint64_t step;  // the Advance it began after
  };
  int SleepersLocked() const REQUIRES(timeMutex_);

  // Taken before a waiter's lock (Advance notifies under it), which is taken
  // before timeMutex_ (a waiter reads the time holding its own lock).
  kepdmx::sync::Mutex listenersMutex_;
  std::vector<Listener*> listeners_ GUARDED_BY(listenersMutex_);

  mutable kepdmx::sync::Mutex timeMutex_;
  mutable kepdmx::sync::CondVar sleepersChanged_;
  TimePoint now_ GUARDED_BY(timeMutex_) = TimePoint{} + std::chrono::hours(1);
  std::uint64_t steps_ GUARDED_BY(timeMutex_) = 0;  // calls of Advance
  std::list<Wait> waits_ GUARDED_BY(timeMutex_);    // in progress
};

}  // namespace kepdmx33
