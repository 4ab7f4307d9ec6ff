// dmxhost as a child process of a test: the real program with the real driver
// library, its input from the test (a pipe, or the keyboard of a
// pseudo-terminal) and its output collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace dmxhost_test {

struct Result {
  int status = -1;     // exit status; -1 when the program did not exit by itself
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // standard output and error, as they came
};

using Env = std::vector<std::pair<std::string, std::string>>;

std::chrono::steady_clock::time_point In(std::chrono::seconds seconds);

// dmxhost with args, env set on top of a driver configuration that is left
// unset (the default rig), its standard input a pipe of ours (atTerminal: a
// pseudo-terminal of 80 x 24, its standard output and error too) and its
// output collected. A child that outlives the deadline is killed, so a hang
// fails the test instead of stopping it.
class Child {
 public:
  Child(const std::vector<std::string>& args, const Env& env, bool atTerminal = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // What it wrote so far (at a terminal with CR LF line ends and the echo of
  // what was typed).
  const std::string& output() const { return result_.output; }
  // Scripts are far smaller than a pipe's buffer: this never blocks.
  bool Write(const std::string& text);
  void CloseInput();
  // Collects output until it holds text (from position from on) or the
  // deadline passes; whether it does.
  bool ReadUntil(const std::string& text, std::chrono::steady_clock::time_point deadline,
                 std::size_t from = 0);
  // Collects the rest of the output and the exit status.
  Result Finish(std::chrono::steady_clock::time_point deadline);

 private:
  // Reads what the child wrote; false at its end or at the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  Result result_;
};

// Runs dmxhost with args and input on its standard input, to its end.
Result RunDmxhost(const std::vector<std::string>& args, const std::string& input,
                  const Env& env = {});

// A scratch directory, removed with everything in it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // A file in the directory (written when text is given).
  std::string File(const std::string& name, const std::string* text = nullptr);
  std::string Write(const std::string& name, const std::string& text) { return File(name, &text); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace dmxhost_test
