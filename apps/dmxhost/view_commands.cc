// The commands of dmxhost's views: the live monitor, and the json prefix that
// turns a view's output into JSON Lines (json_output.h).
#include <algorithm>
#include <array>
#include <string_view>

#include "command_table.h"
#include "commands.h"
#include "host_error.h"
#include "monitor.h"

namespace dmxhost {
namespace {

// The commands that print JSON.
constexpr std::array<std::string_view, 5> kJsonCommands = {"card", "frames", "levels", "list",
                                                           "monitor"};

// The words after "monitor" are parsed into the monitor's options, which then start it.
void MonitorCommand(Commands& commands, const Words& words) {
  StartMonitor(commands, ParseMonitorWords(words, 1));
}

void JsonCommand(Commands& commands, const Words& words) {
  const CommandSpec* command = FindCommand(words[1]);
  // The command must be one of kJsonCommands; anything else is refused before JSON mode is turned
  // on.
  if (command == nullptr ||
      std::find(kJsonCommands.begin(), kJsonCommands.end(), command->name) == kJsonCommands.end()) {
    throw HostError("json goes before card, frames, levels, list or monitor, not \"" + words[1] +
                    "\"");
  }
  // Its destructor turns JSON mode off however Execute ends, even by an exception, so later
  // commands print text again.
  struct Restore {
    Commands& commands;
    ~Restore() { commands.SetJson(false); }
  } restore{commands};
  commands.SetJson(true);
  // The remaining words run as an ordinary command: "json levels 0" runs "levels 0" with JSON
  // output.
  commands.Execute(Words(words.begin() + 1, words.end()));
}

constexpr CommandSpec kViewCommands[] = {
    {"monitor", "monitor [out|in] [UNIVERSE...] [for SECONDS]",
     "the universes' levels live (every universe with a card\n"
     "without UNIVERSE), slots 1..512: at a terminal drawn in\n"
     "place until a key, else printed as they change",
     1, kAnyWords, MonitorCommand},
    {"json", "json COMMAND [ARG...]",
     "card, frames, levels, list or monitor as JSON Lines,\n"
     "one object per line",
     2, kAnyWords, JsonCommand},
};

}  // namespace

// Returns the monitor and json entries for the command table; each entry carries its usage, help,
// word count and handler.
std::span<const CommandSpec> ViewCommands() {
  return kViewCommands;
}

}  // namespace dmxhost
