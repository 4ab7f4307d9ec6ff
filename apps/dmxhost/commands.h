// The commands dmxhost takes, typed or from a script: calls into the control by
// member name, the instance and form-file commands, the views of levels and
// frames, the info window's buttons, help and quit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_view.h"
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

  // quit was given.
  bool quitRequested() const noexcept { return quit_; }

  // The usage of every command, for --help and help.
  static std::string Help();

 private:
  void Execute(const std::vector<std::string>& words);
  void CallMember(const std::vector<std::string>& words);
  void Levels(const std::vector<std::string>& words);
  void Input(const std::vector<std::string>& words);
  void List();
  void Wait(const std::vector<std::string>& words);
  void HelpFor(std::string_view topic);
  // The card address and the universe within the card behind a universe of the
  // current instance. Errors: HostError when the universe has no card.
  std::pair<std::int16_t, int> CardUniverse(std::uint8_t universe);
  void Out(const std::string& text);

  Session& session_;
  DriverInspection driver_;
  bool quit_ = false;
};

}  // namespace dmxhost
