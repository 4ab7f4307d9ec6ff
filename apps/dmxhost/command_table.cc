/*
 * Joins the three command groups into one list in the order help shows them, looks a command up by
 * name in any letter case, and lays out each command's usage and summary for help.
 */
#include "command_table.h"

#include <algorithm>
#include <cctype>

namespace dmxhost {
namespace {

constexpr std::size_t kUsageColumn = 30;

bool SameName(std::string_view a, std::string_view b) {
  // Comparing both ranges also compares the lengths, so "quitx" does not match "quit".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::vector<const CommandSpec*> AllCommands() {
  std::vector<const CommandSpec*> all;
  for (const auto group : {CoreCommands(), ShowCommands(), ViewCommands()}) {
    for (const CommandSpec& c : group) all.push_back(&c);
  }
  return all;
}

const CommandSpec* FindCommand(std::string_view name) {
  // exit is turned into quit before the search.
  if (SameName(name, "exit")) name = "quit";
  for (const CommandSpec* c : AllCommands()) {
    if (SameName(c->name, name)) return c;
  }
  return nullptr;
}

std::string FormatCommandHelp() {
  std::string out;
  for (const CommandSpec* c : AllCommands()) {
    std::string line = "  " + std::string(c->usage);
    // A long usage takes its own line; the summary starts under the column.
    if (line.size() + 1 > kUsageColumn) line += "\n" + std::string(kUsageColumn, ' ');
    line.resize(std::max(line.size(), kUsageColumn), ' ');
    for (char ch : c->summary) {
      line += ch;
      // Each '\n' in a summary indents the following line to the same column.
      if (ch == '\n') line += std::string(kUsageColumn, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace dmxhost
