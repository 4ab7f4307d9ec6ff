#include "line/card_clock.h"

namespace kepdmx33 {

using kepdmx::sync::CondVar;
using kepdmx::sync::MutexLock;

SteadyCardClock& SteadyCardClock::Instance() {
  static SteadyCardClock clock;
  return clock;
}

void SteadyCardClock::WaitUntil(CondVar& wake, MutexLock& lock, TimePoint deadline) {
  if (deadline == kNever) {
    wake.Wait(lock);
  } else {
    wake.WaitUntil(lock, deadline);
  }
}

NetClock::TimePoint ManualCardClock::Now() const {
  MutexLock lock(timeMutex_);
  return now_;
}

void ManualCardClock::WaitUntil(CondVar& wake, MutexLock& lock, TimePoint deadline) {
  std::list<Wait>::iterator wait;
  {
    MutexLock time(timeMutex_);
    if (now_ >= deadline) return;
    wait = waits_.insert(waits_.end(), Wait{deadline, steps_});
  }
  sleepersChanged_.NotifyAll();
  // Advance notifies wake while it holds the waiter's lock, so a step that
  // comes after the reading above is never missed.
  wake.Wait(lock);
  MutexLock time(timeMutex_);
  waits_.erase(wait);
}

void ManualCardClock::Subscribe(Listener& listener) {
  MutexLock lock(listenersMutex_);
  listeners_.push_back(&listener);
}

void ManualCardClock::Unsubscribe(Listener& listener) {
  MutexLock lock(listenersMutex_);
  std::erase(listeners_, &listener);
}

void ManualCardClock::Advance(std::chrono::steady_clock::duration by) {
  {
    MutexLock time(timeMutex_);
    now_ += by;
    ++steps_;
  }
  // Held while the listeners run, so that none of them ends meanwhile.
  MutexLock lock(listenersMutex_);
  for (Listener* listener : listeners_) listener->TimeMoved();
}

void ManualCardClock::AwaitSleepers(int count) const {
  MutexLock time(timeMutex_);
  while (SleepersLocked() < count) sleepersChanged_.Wait(time);
}

int ManualCardClock::SleepersLocked() const {
  int sleepers = 0;
  for (const Wait& wait : waits_) {
    if (wait.step == steps_ && wait.deadline > now_) ++sleepers;
  }
  return sleepers;
}

}  // namespace kepdmx33
