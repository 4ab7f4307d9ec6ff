#include "terminal.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "stop_signals.h"

namespace dmxhost {
namespace {

// readline's callback takes no context: the one interactive terminal.
Terminal* g_active = nullptr;

// What separates words for Tab, as for the commands (SplitCommand); a double
// quote keeps blanks in a word, and file names with such characters get one.
constexpr const char* kWordBreaks = " \t\n,=()";
constexpr const char* kQuotes = "\"";

// Set by the SIGWINCH handler, acted on by the host's thread in Poll. The
// handler may run on any thread: an atomic, lock-free and so safe in it.
std::atomic<bool> g_resize{false};

extern "C" void OnResize(int) {
  g_resize.store(true, std::memory_order_relaxed);
  NotifySignalWake();  // also when it comes just before the host's thread blocks
}

// Colour when standard output is a terminal, unless NO_COLOR is set to
// anything but the empty text (no-color.org).
bool ColourWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');
}

}  // namespace

Terminal::Terminal(bool interactive) : interactive_(interactive), colour_(ColourWanted()) {
  if (!interactive_) return;
  g_active = this;
  // The host handles the signals itself: readline installs its own only while
  // it reads a character, which would leave most of the time uncovered.
  // SIGINT, SIGTERM and SIGHUP are the host's stop signals (stop_signals.h).
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal also ends the wait in Poll
  sigaction(SIGWINCH, &action, nullptr);
  using_history();
  stifle_history(static_cast<int>(History::kLimit));
  rl_attempted_completion_function = &Terminal::Complete;
  rl_completer_word_break_characters = kWordBreaks;
  rl_completer_quote_characters = kQuotes;
  rl_filename_quote_characters = kWordBreaks;
}

void Terminal::OpenHistory(const std::string& path) {
  if (!interactive_) return;
  history_ = History(path);
  history_.Load();
  clear_history();
  for (const std::string& line : history_.lines()) add_history(line.c_str());
}

char** Terminal::Complete(const char* text, int start, int end) {
  Terminal* t = g_active;
  rl_attempted_completion_over = 1;  // no file names unless the completer asks for them
  if (t == nullptr || !t->completer_ || start < 0 || end < start || end > rl_end) return nullptr;
  const std::string_view line(rl_line_buffer, static_cast<std::size_t>(rl_end));
  Completions c = t->completer_(
      line.substr(0, static_cast<std::size_t>(start)),
      line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  if (c.fileNames) {
    rl_attempted_completion_over = 0;  // readline's own file name completion
    return nullptr;
  }
  if (c.words.empty()) return nullptr;
  // "DMX1." goes on with a member's name: no blank after it.
  if (std::all_of(c.words.begin(), c.words.end(),
                  [](const std::string& w) { return !w.empty() && w.back() == '.'; })) {
    rl_completion_suppress_append = 1;
  }
  t->candidates_ = std::move(c.words);
  t->nextCandidate_ = 0;
  return rl_completion_matches(text, &Terminal::NextCandidate);
}

// The candidates one by one, as readline asks for them; it frees each.
char* Terminal::NextCandidate(const char*, int) {
  Terminal* t = g_active;
  if (t == nullptr || t->nextCandidate_ >= t->candidates_.size()) return nullptr;
  return strdup(t->candidates_[t->nextCandidate_++].c_str());
}

Terminal::~Terminal() {
  if (!interactive_) return;
  Remove();
  g_active = nullptr;
}

void Terminal::Write(int fd, std::string_view text) {
  const bool above = installed_ && !hidden_;
  if (above) HidePrompt();
  std::fflush(stdout);
  FILE* stream = fd == STDERR_FILENO ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  if (above) ShowPrompt();
}

void Terminal::Out(std::string_view text) {
  Write(STDOUT_FILENO, text);
}
void Terminal::Err(std::string_view text) {
  Write(STDERR_FILENO, text);
}

void Terminal::Bell() {
  if (interactive_) Write(STDOUT_FILENO, "\a");
}

void Terminal::SetPrompt(std::string prompt) {
  if (!installed_) {
    prompt_ = std::move(prompt);
    return;
  }
  HidePrompt();
  prompt_ = std::move(prompt);
  ShowPrompt();
}

void Terminal::Install() {
  if (installed_ || eof_) return;
  rl_callback_handler_install(prompt_.c_str(), &Terminal::OnLine);
  installed_ = true;
  hidden_ = false;
}

void Terminal::Remove() {
  if (!installed_) return;
  rl_callback_handler_remove();
  installed_ = false;
}

// Clears the prompt line and keeps what was typed, to be put back by ShowPrompt.
void Terminal::HidePrompt() {
  savedPoint_ = rl_point;
  char* text = rl_copy_text(0, rl_end);
  savedLine_ = text != nullptr ? text : "";
  std::free(text);
  rl_set_prompt("");
  rl_replace_line("", 0);
  rl_redisplay();
  hidden_ = true;
}

void Terminal::ShowPrompt() {
  rl_set_prompt(prompt_.c_str());
  rl_replace_line(savedLine_.c_str(), 0);
  rl_point = savedPoint_;
  rl_redisplay();
  hidden_ = false;
}

void Terminal::OnLine(char* line) {
  Terminal* t = g_active;
  if (line == nullptr) {  // Ctrl-D on an empty line
    t->eof_ = true;
    t->Remove();
    std::fputs("\n", stdout);
    return;
  }
  std::string text(line);
  std::free(line);
  if (t->awaitingAnswer_) {
    t->answered_ = true;
    return;
  }
  if (t->history_.Add(text)) add_history(text.c_str());
  t->lines_.push_back(std::move(text));
}

void Terminal::HandleSignals() {
  if (StopSignal() != 0 && !eof_) {
    eof_ = true;
    Remove();
  }
  if (g_resize.exchange(false, std::memory_order_relaxed)) {
    if (installed_) rl_resize_terminal();
  }
  if (TakeInterrupt()) {  // Ctrl-C drops the line being typed, as a shell does
    if (installed_) {
      rl_replace_line("", 0);
      std::fputs("^C\n", stdout);
      rl_on_new_line();
      rl_redisplay();
    }
  }
}

void Terminal::Poll(Deadline deadline) {
  HandleSignals();
  if (eof_ && !deadline) return;
  Install();
  // A stop signal, Ctrl-C or a resize also ends the wait, through the signals' pipe.
  if (AwaitEvent(eof_ ? -1 : STDIN_FILENO, deadline).input) rl_callback_read_char();
  HandleSignals();
}

std::optional<std::string> Terminal::TakeLine() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

bool Terminal::AtEnd() const {
  return eof_ && lines_.empty();
}

void Terminal::WaitForEnter(std::string_view prompt) {
  if (!interactive_ || eof_) return;
  Install();
  // Put the half-typed command aside while the box waits for its answer.
  HidePrompt();
  const std::string stashed = std::exchange(savedLine_, std::string());
  const int stashedPoint = std::exchange(savedPoint_, 0);
  const std::string previous = std::exchange(prompt_, std::string(prompt));
  ShowPrompt();
  awaitingAnswer_ = true;
  answered_ = false;
  while (!answered_ && !eof_) Poll(std::nullopt);
  awaitingAnswer_ = false;
  prompt_ = previous;
  savedLine_ = stashed;
  savedPoint_ = stashedPoint;
  // readline has shown a fresh prompt after the answer: ours goes over it.
  if (installed_) ShowPrompt();
}

}  // namespace dmxhost
