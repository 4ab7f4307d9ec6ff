// The commands dmxhost takes, typed or from a script: calls into the control by
// member name, and the host's own commands of command_table.h (the core ones
// here: instances and form files, the views of levels and frames, the info
// window's buttons, help and quit).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "frame_view.h"
#include "sent_levels.h"
#include "session.h"

namespace dmxhost {

// A command line split into words: blanks and commas separate words, "=" and
// parentheses stand alone as separators, double quotes keep blanks in a word.
std::vector<std::string> SplitCommand(std::string_view line);

class Commands {
 public:
  explicit Commands(Session& session) : session_(session) {}

  // Runs one line; blank lines and lines starting with # do nothing. A failure
  // is printed to standard error, led by where when it is not empty
  // ("script:3: error 9: Subscript out of range (Send)"). Returns false when
  // the command failed.
  bool Run(std::string_view line, std::string_view where = {});
  // Runs action and reports its failure as Run does; context, read when a
  // failure is reported, names what failed in an error the control raised.
  bool Attempt(const std::function<void()>& action, const std::string& context,
               std::string_view where = {});

  // Output as JSON Lines from the commands that have it: --json, or inside a
  // json prefix (view_commands.cc).
  bool json() const noexcept { return json_ || session_.host().options().json; }
  void SetJson(bool on) noexcept { json_ = on; }

  // Runs a command split into words (a host command or a member call).
  void Execute(const Words& words);

  // quit was given.
  bool quitRequested() const noexcept { return quit_; }
  void RequestQuit() noexcept { quit_ = true; }

  // The usage of every command, for --help and help.
  static std::string Help();

  // For the commands' own code.
  Session& session() noexcept { return session_; }
  DriverInspection& driver() noexcept { return driver_; }
  // The levels sent through the control, for set, fade and play.
  SentLevels& sentLevels() noexcept { return sentLevels_; }
  void Out(const std::string& text);
  // The card address and the universe within the card behind a universe of the
  // current instance. Errors: HostError when the universe has no card.
  std::pair<std::int16_t, int> CardUniverse(std::uint8_t universe);

 private:
  void CallMember(const Words& words);

  Session& session_;
  DriverInspection driver_;
  SentLevels sentLevels_;
  bool quit_ = false;
  bool json_ = false;
};

// Helpers for the commands' arguments. Errors: HostError naming what.
// A whole number within [low, high].
int WholeNumber(const std::string& word, int low, int high, std::string_view what);
// A number of seconds within [0, high].
double Seconds(const std::string& word, double high, std::string_view what);
// A universe number as the control takes it (0..255, also 1.0 or True).
std::uint8_t UniverseWord(const std::string& word);
std::string Lower(std::string_view s);

}  // namespace dmxhost
