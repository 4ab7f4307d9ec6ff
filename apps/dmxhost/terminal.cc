#include "terminal.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <sys/ioctl.h>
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

// Output held back while the screen is taken, at most this much; what comes
// after is counted and dropped, so a monitor left running for hours beside
// something that prints does not grow without end.
constexpr std::size_t kHeldLimit = 256 * 1024;

// The lines of text written whole, without their line ends.
std::vector<std::string_view> LinesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ScreenTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void WriteOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

TerminalSize StandardOutputSize() {
  TerminalSize size;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
  }
  return size;
}

bool ColourAllowed(bool outputIsTerminal, const char* noColor) {
  return outputIsTerminal && (noColor == nullptr || *noColor == '\0');
}

Terminal::Terminal(bool interactive)
    : interactive_(interactive),
      outputIsTerminal_(isatty(STDOUT_FILENO) == 1),
      colour_(ColourAllowed(outputIsTerminal_, std::getenv("NO_COLOR"))),
      screenCapable_(interactive && outputIsTerminal_ && ScreenTerminal()) {
  if (!interactive_) return;
  g_active = this;
  // The host handles the signals itself: readline installs its own only while
  // it reads a character, which would leave most of the time uncovered.
  // SIGINT, SIGTERM and SIGHUP are the host's stop signals (stop_signals.h).
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  rl_getc_function = &Terminal::GetChar;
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
  LeaveScreen();
  Remove();
  g_active = nullptr;
}

void Terminal::Write(int fd, std::string_view text) {
  if (screen_) {
    if (heldBytes_ + text.size() > kHeldLimit) {
      ++heldDropped_;
    } else {
      heldBytes_ += text.size();
      held_.emplace_back(fd, std::string(text));
    }
    return;
  }
  Moved();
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
  if (!screen_ && screenCapable_ && !text.empty() && text.back() == '\n') lastOut_ = text;
}
void Terminal::Err(std::string_view text) {
  Write(STDERR_FILENO, text);
}

void Terminal::Bell() {
  if (interactive_) Write(STDOUT_FILENO, "\a");
}

void Terminal::Redraw(std::string_view previous, std::string_view picture) {
  if (screen_ || !lastOut_ || *lastOut_ != previous || picture.empty() || picture.back() != '\n') {
    Out(picture);
    return;
  }
  const auto before = LinesOf(previous);
  const auto after = LinesOf(picture);
  // Every line of the old picture still on the screen above the cursor's, and
  // none wider than the screen, whose wrapping would shift the lines.
  const TerminalSize size = StandardOutputSize();
  const auto tooWide = [&](std::string_view line) {
    return line.size() >= static_cast<std::size_t>(size.columns);
  };
  if (before.size() >= static_cast<std::size_t>(size.rows) ||
      std::any_of(before.begin(), before.end(), tooWide) ||
      std::any_of(after.begin(), after.end(), tooWide)) {
    Out(picture);
    return;
  }
  const bool above = installed_ && !hidden_;
  if (above) HidePrompt();
  std::string out = "\r\x1b[" + std::to_string(before.size()) + "A";
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i >= before.size() || before[i] != after[i]) {
      out += "\r";
      out += after[i];
      out += "\x1b[K";
    }
    out += "\n";
  }
  if (after.size() < before.size()) out += "\r\x1b[J";  // the old picture's last lines
  std::fflush(stderr);
  WriteOut(out);
  if (above) ShowPrompt();
  lastOut_ = picture;
}

void Terminal::SetBusy(bool busy) {
  if (busy == busy_) return;
  const bool shown = installed_ && !hidden_;
  if (shown) HidePrompt();
  busy_ = busy;
  if (shown) ShowPrompt();
}

std::string Terminal::DisplayedPrompt() const {
  return (busy_ ? "(busy) " : "") + prompt_;
}

void Terminal::EnterScreen() {
  if (screen_ || !screenCapable_) return;
  // readline's terminal mode gives the keys one by one, without echo.
  Install();
  if (installed_ && !hidden_) HidePrompt();
  Moved();
  screen_ = true;
  keys_.clear();
  // The alternate screen, cleared, the cursor hidden.
  WriteOut("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
}

void Terminal::LeaveScreen() {
  if (!screen_) return;
  screen_ = false;
  for (const std::string& key : keys_) {
    if (key != "\x03" && key != "\x04") typeahead_ += key;  // not Ctrl-C, not a hang-up
  }
  keys_.clear();
  WriteOut("\x1b[0m\x1b[?25h\x1b[?1049l");
  if (resized_ && installed_) rl_resize_terminal();
  resized_ = false;
  if (installed_ && hidden_) ShowPrompt();
  auto held = std::exchange(held_, {});
  heldBytes_ = 0;
  for (const auto& [fd, text] : held) Write(fd, text);
  if (heldDropped_ != 0) {
    Write(STDERR_FILENO, "dmxhost: " + std::to_string(heldDropped_) +
                             " more outputs while the screen was taken were dropped\n");
    heldDropped_ = 0;
  }
}

void Terminal::Paint(std::string_view text) {
  if (screen_) WriteOut(text);
}

std::optional<std::string> Terminal::TakeKey() {
  if (keys_.empty()) return std::nullopt;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

// Reads what is typed (Poll has seen it waiting) and splits it into keys: an
// escape sequence (ESC [ or ESC O, up to its final character) is one key.
void Terminal::ReadKeys() {
  char buffer[64];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) {  // the terminal hung up
    eof_ = true;
    keys_.emplace_back("\x04");
    return;
  }
  const std::string_view bytes(buffer, static_cast<std::size_t>(n));
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i + 1;
    if (bytes[i] == '\x1b' && end < bytes.size() && (bytes[end] == '[' || bytes[end] == 'O')) {
      end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      end = std::min(end + 1, bytes.size());
    }
    keys_.emplace_back(bytes.substr(i, end - i));
    i = end;
  }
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
  rl_callback_handler_install(DisplayedPrompt().c_str(), &Terminal::OnLine);
  installed_ = true;
  hidden_ = false;
}

void Terminal::End() {
  if (!installed_) return;
  HidePrompt();
  Remove();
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
  rl_set_prompt(DisplayedPrompt().c_str());
  rl_replace_line(savedLine_.c_str(), 0);
  rl_point = savedPoint_;
  rl_redisplay();
  hidden_ = false;
}

int Terminal::GetChar(FILE* stream) {
  Terminal* t = g_active;
  if (t == nullptr || t->typeahead_.empty()) return rl_getc(stream);
  const auto c = static_cast<unsigned char>(t->typeahead_.front());
  t->typeahead_.erase(0, 1);
  return c;
}

void Terminal::OnLine(char* line) {
  Terminal* t = g_active;
  t->Moved();             // readline has ended the line on the screen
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
    if (screen_) {
      resized_ = true;  // readline's line is not on the screen now
    } else if (installed_) {
      rl_resize_terminal();
    }
  }
  if (TakeInterrupt()) {
    if (screen_) {  // a key to what has the screen
      keys_.emplace_back("\x03");
    } else if (installed_) {  // Ctrl-C drops the line being typed, as a shell does
      Moved();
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
  if (!screen_ && installed_ && !typeahead_.empty()) {  // typed while the screen was taken
    rl_callback_read_char();
    HandleSignals();
    return;
  }
  // A stop signal, Ctrl-C or a resize also ends the wait, through the signals' pipe.
  if (AwaitEvent(eof_ ? -1 : STDIN_FILENO, deadline).input) {
    if (screen_) {
      ReadKeys();
    } else {
      rl_callback_read_char();
    }
  }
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
  LeaveScreen();  // the answer is typed at the prompt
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
