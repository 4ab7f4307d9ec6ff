// The terminal dmxhost talks through. Output goes to standard output and error
// and, when a prompt is up, is written above it so the line being typed stays
// intact. Interactive input comes through readline's callback interface, so the
// host can take keys from inside its event pump; script input is read by the
// caller from a stream and never touched here.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "event_wait.h"

namespace dmxhost {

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
};

}  // namespace dmxhost
