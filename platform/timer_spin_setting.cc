/*
 * Reads the timer spin from the environment. ParseTimerSpin checks a single value, and
 * TimerSpinFromEnvironment falls back to the default, with a note on standard error, whenever that
 * check fails.
 */
#include "timer_spin_setting.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace kepdmx {

std::optional<std::chrono::microseconds> ParseTimerSpin(std::string_view text) {
  unsigned long long us = 0;  // unsigned: a sign is not a digit
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, us);
  // A value with trailing text such as "2000us" leaves rest short of end, and an empty one fails
  // inside from_chars itself.
  if (error != std::errc() || rest != end) return std::nullopt;
  // The top of the range is allowed, so 100000 passes and 100001 is refused.
  if (us > static_cast<unsigned long long>(kLargestTimerSpin.count())) return std::nullopt;
  return std::chrono::microseconds(us);
}

std::chrono::microseconds TimerSpinFromEnvironment() {
  const char* value = std::getenv(kTimerSpinVariable);
  // A variable that is set but empty counts as unset: the default, with no message.
  if (value == nullptr || *value == '\0') return kDefaultTimerSpin;
  if (const auto spin = ParseTimerSpin(value)) return *spin;
  // The value itself is not echoed: it could hold anything, terminal controls too.
  std::fprintf(stderr,
               "kepdmx: %s is not a whole number of microseconds from 0 to %lld; the timer spins "
               "up to %lld\n",
               kTimerSpinVariable, static_cast<long long>(kLargestTimerSpin.count()),
               static_cast<long long>(kDefaultTimerSpin.count()));
  return kDefaultTimerSpin;
}

}  // namespace kepdmx
