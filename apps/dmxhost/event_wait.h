// The one place the host's thread blocks for its next event: input on a
// descriptor, a signal through the signals' wake pipe (stop_signals.h), or a
// deadline. dmxhost waits here instead of polling, so it takes no CPU while
// nothing happens.
#pragma once

#include <chrono>
#include <optional>

namespace dmxhost {

// When a wait ends at the latest; none: it waits without a time limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct Woken {
  bool input = false;   // the descriptor is readable (or at its end)
  bool signal = false;  // a signal arrived; its wake has been drained
};

// Blocks until fd (none when negative) is readable, a signal arrives or the
// deadline passes, whichever comes first; a deadline already past only looks.
// Returns at once, having seen nothing, when there is neither a descriptor, a
// wake pipe nor a deadline to wait for.
Woken AwaitEvent(int fd, Deadline deadline);

}  // namespace dmxhost
