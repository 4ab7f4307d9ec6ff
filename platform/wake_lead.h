// How long before a deadline a real-time timer thread stops sleeping and spins
// the rest. A timed sleep wakes late by tens of µs on an idle machine (the
// virtual CPU's way out of idle) and by up to several ms beside a build (the
// kernel runs another task's system call to its end before it switches, and
// the host runs other guests). Those delays come in bursts no recent history
// predicts, so the lead tracks their 99th percentile: a wake-up later than the
// lead raises it by 99 steps, one within it lowers it by one, so it settles
// where one wake-up in a hundred comes later; it never exceeds its cap, which
// bounds the CPU a tick may cost.
#pragma once

#include <algorithm>
#include <chrono>

namespace kepdmx {

class WakeLead {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // Up by 198 µs after a late wake-up, down by 2 µs after a prompt one: from
  // 1 ms to none in 500 prompt wake-ups.
  static constexpr Duration kStep = std::chrono::microseconds(2);

  explicit WakeLead(Duration cap) : cap_(cap) {}

  Duration Get() const { return lead_; }

  // A timed sleep that was to end at some time woke `late` after it.
  void Observe(Duration late) {
    lead_ = late > lead_ ? std::min(cap_, lead_ + 99 * kStep)
                         : std::max(Duration::zero(), lead_ - kStep);
  }

 private:
  const Duration cap_;
  Duration lead_{};
};

}  // namespace kepdmx
