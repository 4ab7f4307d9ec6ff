// The live view of universes' levels, `monitor` and `levels --follow`, run as
// an activity on the host's thread. At a terminal it takes the screen over and
// redraws the universes in place ten times a second (monitor_view.h) until a
// key is pressed or Ctrl-C; otherwise (a script, output not a terminal, or
// JSON) it prints the universes once and then, at most ten times a second,
// what changed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "command_table.h"

namespace dmxhost {

class Commands;

struct MonitorRequest {
  bool input = false;
  std::vector<std::uint8_t> universes;  // none: every universe with a card
  std::optional<double> seconds;        // ends by itself after these
};

// Reads "[out|in] [UNIVERSE...] [for SECONDS]" from words[first] on.
// Errors: HostError for words that are none of these.
MonitorRequest ParseMonitorWords(const Words& words, std::size_t first);

// Shows the universes at once and starts the activity that follows them.
// Errors: HostError when a universe (out) or every universe has no card; the
// control's for a universe above 15.
void StartMonitor(Commands& commands, const MonitorRequest& request);

}  // namespace dmxhost
