// The host's own commands (everything but calls into the control), described
// once: what help prints, what the prompt completes and what Commands runs.
// Each group of commands keeps its table in its own file; AllCommands joins them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dmxhost {

class Commands;
using Words = std::vector<std::string>;

// What Tab completes for a command's first argument at the prompt (completion.h).
// The literal words of its usage ("levels [out|in] ...": out, in) are offered
// besides, for every argument.
enum class ArgumentKind {
  kOther,     // nothing more
  kFile,      // a file name
  kInstance,  // an instance's name
  kName,      // a host command's or a member's name
};

struct CommandSpec {
  std::string_view name;     // as typed, lower case
  std::string_view usage;    // the command with its arguments: "wait SECONDS"
  std::string_view summary;  // what it does; '\n' starts a further line
  // Words the command takes, its own name included; a count outside them is a
  // usage error before run is called.
  std::size_t minWords = 1;
  std::size_t maxWords = 1;
  void (*run)(Commands& commands, const Words& words) = nullptr;
  ArgumentKind firstArgument = ArgumentKind::kOther;
};

inline constexpr std::size_t kAnyWords = static_cast<std::size_t>(-1);

// The command groups, in the order help lists them.
std::span<const CommandSpec> CoreCommands();  // commands.cc
std::span<const CommandSpec> ShowCommands();  // show_commands.cc
// What help says after the table about slots, jobs and recordings.
std::string ShowCommandNotes();
std::span<const CommandSpec> ViewCommands();  // view_commands.cc

std::vector<const CommandSpec*> AllCommands();
// The command of that name, in any letter case; also by an alias (quit: exit).
const CommandSpec* FindCommand(std::string_view name);
// Every command's usage and summary, aligned, one command per paragraph.
std::string FormatCommandHelp();

}  // namespace dmxhost
