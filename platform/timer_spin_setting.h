// How long the refresh timer's thread may spin before each tick, set by the
// process's environment: KEPDMX_TIMER_SPIN_US, whole microseconds from 0 to
// 100000. A spin keeps a late wake-up from making a late tick; 0 never spins,
// for a machine where the CPU counts more than a tick a few hundred µs late.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kepdmx {

inline constexpr const char* kTimerSpinVariable = "KEPDMX_TIMER_SPIN_US";
inline constexpr std::chrono::microseconds kDefaultTimerSpin{2000};
inline constexpr std::chrono::microseconds kLargestTimerSpin{100000};

// The spin a value of the variable sets, or nullopt when it is not a whole
// number of µs within range (no sign, no blanks, no unit).
std::optional<std::chrono::microseconds> ParseTimerSpin(std::string_view text);

// The spin the environment sets, else (unset or empty) kDefaultTimerSpin. A
// value that does not parse is reported on standard error and the default used.
std::chrono::microseconds TimerSpinFromEnvironment();

}  // namespace kepdmx
