// What Tab completes at dmxhost's prompt. The first word: the host's commands,
// the control's members (in their own case) and each instance's name with a
// dot, after which the members follow (DMX1.Send). A command's arguments: what
// its table says of its first argument (command_table.h: file names, instance
// names, command and member names), and for any argument the literal words of
// its usage (levels: out, in). Words match what is typed in any letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "terminal.h"

namespace dmxhost {

// before: the line up to the word being completed; word: its start as typed.
// instances: the instances' names.
Completions CompleteCommandLine(std::string_view before, std::string_view word,
                                const std::vector<std::string>& instances);

// The literal words of a usage after the command's own name, the lower-case
// words and --options, each with its alternatives: "levels [out|in] [UNIVERSE]
// [--follow]" gives {out, in}, {--follow}.
std::vector<std::vector<std::string>> UsageChoices(std::string_view usage);

}  // namespace dmxhost
