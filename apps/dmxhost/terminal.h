// The terminal dmxhost talks through. Output goes to standard output and error
// and, when a prompt is up, is written above it so the line being typed stays
// intact. Interactive input comes through readline's callback interface, so the
// host can take keys from inside its event pump; script input is read by the
// caller from a stream and never touched here.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_wait.h"
#include "history.h"

namespace dmxhost {

// What Tab offers for the word being typed: these words (each a whole word,
// already matched against what is typed), or the file names that begin with it.
struct Completions {
  std::vector<std::string> words;
  bool fileNames = false;
};
// Asked at each Tab with the line before the word and the word itself.
using Completer = std::function<Completions(std::string_view before, std::string_view word)>;

class Terminal {
 public:
  // interactive: standard input is a terminal and commands are typed there.
  explicit Terminal(bool interactive);
  ~Terminal();  // takes the prompt down and restores the terminal's mode
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool interactive() const noexcept { return interactive_; }
  // Standard output is a terminal: colours may be used.
  bool colour() const noexcept { return colour_; }

  // Writes text (whole lines) to standard output or error, above the prompt.
  void Out(std::string_view text);
  void Err(std::string_view text);
  // Sounds the terminal bell (interactive only).
  void Bell();

  // ---- interactive input ----
  void SetPrompt(std::string prompt);
  // What Tab completes; without a completer Tab offers nothing.
  void SetCompleter(Completer completer) { completer_ = std::move(completer); }
  // Keeps the lines typed in the history file at path (history.h) and offers
  // them to the arrow keys, those of earlier runs too. Without it the lines
  // are kept for the run only.
  void OpenHistory(const std::string& path);
  // Waits for keyboard input, a signal or the deadline, whichever comes first,
  // and hands a key that arrived to readline; finished lines collect for
  // TakeLine. Installs the prompt on first use. At the end of input only a
  // signal or the deadline ends the wait, and without a deadline it returns at
  // once.
  void Poll(Deadline deadline);
  // The next finished line, oldest first.
  std::optional<std::string> TakeLine();
  // End of input (Ctrl-D on an empty line) or a stop signal (stop_signals.h).
  bool AtEnd() const;
  // Modal: shows prompt and returns once a line (its text ignored) or the end
  // of input arrives. Lines typed meanwhile answer it and run nothing.
  void WaitForEnter(std::string_view prompt);

 private:
  static void OnLine(char* line);
  static char** Complete(const char* text, int start, int end);
  static char* NextCandidate(const char* text, int state);
  void Write(int fd, std::string_view text);
  void Install();
  void Remove();
  void HidePrompt();
  void ShowPrompt();
  void HandleSignals();

  const bool interactive_;
  const bool colour_;
  bool installed_ = false;
  bool hidden_ = false;
  bool eof_ = false;
  bool awaitingAnswer_ = false;
  bool answered_ = false;
  std::string prompt_ = "> ";
  std::string savedLine_;
  int savedPoint_ = 0;
  std::deque<std::string> lines_;
  Completer completer_;
  std::vector<std::string> candidates_;  // of the completion in progress
  std::size_t nextCandidate_ = 0;
  History history_;
};

}  // namespace dmxhost
