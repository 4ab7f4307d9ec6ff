// The terminal dmxhost talks through. Output goes to standard output and error
// and, when a prompt is up, is written above it so the line being typed stays
// intact. Interactive input comes through readline's callback interface, so the
// host can take keys from inside its event pump; script input is read by the
// caller from a stream and never touched here.
#pragma once

#include <cstddef>
#include <cstdio>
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

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};
// The size of the terminal on standard output; 80 x 24 when it is none.
TerminalSize StandardOutputSize();

// Colours are allowed: output is a terminal and NO_COLOR (no-color.org) is
// unset or empty; noColor is its value, null when unset.
bool ColourAllowed(bool outputIsTerminal, const char* noColor);

class Terminal {
 public:
  // interactive: standard input is a terminal and commands are typed there.
  explicit Terminal(bool interactive);
  ~Terminal();  // takes the prompt down and restores the terminal's mode
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool interactive() const noexcept { return interactive_; }
  // Standard output is a terminal and NO_COLOR is not set: colours may be used.
  bool colour() const noexcept { return colour_; }
  // Typed at and shown on a terminal that can move its cursor (TERM is set and
  // not "dumb"): pictures may be redrawn in place and the screen taken over.
  bool screenCapable() const noexcept { return screenCapable_; }

  // Writes text (whole lines) to standard output or error, above the prompt.
  void Out(std::string_view text);
  void Err(std::string_view text);
  // Sounds the terminal bell (interactive only).
  void Bell();
  // Writes picture (whole lines) in place of previous, line by line, when
  // previous was the last thing written (by Out or Redraw), all of it is still
  // on the screen and the screen can do it; otherwise writes it as Out does.
  // Only lines that differ are written again.
  void Redraw(std::string_view previous, std::string_view picture);
  // Shows the busy pointer in front of the prompt (at a terminal that redraws
  // in place, where a printed line would push pictures up).
  void SetBusy(bool busy);

  // ---- the whole screen (the live monitor) ----
  // Takes the screen over (screenCapable only): the alternate screen, so the
  // scrollback stays as it was, without cursor and prompt. Until LeaveScreen,
  // keys go to TakeKey instead of the line being edited, Ctrl-C arrives as the
  // key "\x03", and what Out, Err and Bell write is held back.
  void EnterScreen();
  // The main screen back, with the prompt and the line being typed, then what
  // was held back. Keys typed after those taken go on to the prompt.
  void LeaveScreen();
  bool onScreen() const noexcept { return screen_; }
  // Writes text as it is (cursor movements and all) while the screen is taken.
  void Paint(std::string_view text);
  // The next key typed while the screen is taken: one character, or a whole
  // escape sequence ("\x1b[A" for Up).
  std::optional<std::string> TakeKey();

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
  // No more lines are read (quit): the prompt readline put back after the last
  // line goes, and what follows (the instances unloading) shows none.
  void End();
  // Modal: shows prompt and returns once a line (its text ignored) or the end
  // of input arrives. Lines typed meanwhile answer it and run nothing.
  void WaitForEnter(std::string_view prompt);

 private:
  static void OnLine(char* line);
  static char** Complete(const char* text, int start, int end);
  static char* NextCandidate(const char* text, int state);
  // readline's source of characters: the keys typed ahead, then the terminal.
  static int GetChar(FILE* stream);
  void Write(int fd, std::string_view text);
  void Install();
  void Remove();
  void HidePrompt();
  void ShowPrompt();
  void HandleSignals();
  void ReadKeys();
  std::string DisplayedPrompt() const;
  // A write that moves the cursor: no picture can be redrawn in place after it.
  void Moved() { lastOut_.reset(); }

  const bool interactive_;
  const bool outputIsTerminal_;
  const bool colour_;
  const bool screenCapable_;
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
  bool busy_ = false;
  // What Out or Redraw wrote last, while nothing has been written after it
  // (only kept when pictures can be redrawn in place).
  std::optional<std::string> lastOut_;
  // The screen taken over: keys typed, output held back (fd and text), and
  // whether a resize waits to be passed to readline.
  bool screen_ = false;
  std::deque<std::string> keys_;
  std::string typeahead_;  // for readline, from keys left when the screen was given back
  std::vector<std::pair<int, std::string>> held_;
  std::size_t heldBytes_ = 0;
  std::size_t heldDropped_ = 0;
  bool resized_ = false;
};

}  // namespace dmxhost
