// How long before a deadline a real-time timer thread stops sleeping and spins
// the rest. A timed sleep wakes late by 80-190 µs on an idle virtual machine
// (its virtual CPU's way out of idle) and by up to several ms beside a build
// (the kernel runs another task's system call to its end before it switches,
// and the host runs other guests). Those delays come in bursts no recent
// history predicts, so the lead follows their 99th percentile less a
// tolerance: a tick that starts more than the tolerance after its deadline
// raises the lead by 99 steps, any other lowers it by one, so it settles where
// one tick in a hundred starts later than the tolerance. A tick a little late
// costs nothing, while every µs of lead is a µs of spinning on every tick; the
// lead never exceeds its cap, which bounds the CPU a tick may cost.
#pragma once

#include <algorithm>
#include <chrono>

namespace kepdmx {

class WakeLead {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // Up by 198 µs after a tick later than the tolerance, down by 2 µs after any
  // other: from 1 ms to none in 500 prompt ticks.
  static constexpr Duration kStep = std::chrono::microseconds(2);

  WakeLead(Duration cap, Duration tolerance) : cap_(cap), tolerance_(tolerance) {}

  Duration Get() const { return lead_; }

  // A timed sleep that was to end at some time (the lead before a deadline)
  // woke `late` after it.
  void Observe(Duration late) {
    lead_ = late > lead_ + tolerance_ ? std::min(cap_, lead_ + 99 * kStep)
                                      : std::max(Duration::zero(), lead_ - kStep);
  }

 private:
  const Duration cap_;
  const Duration tolerance_;
  Duration lead_{};
};

}  // namespace kepdmx
