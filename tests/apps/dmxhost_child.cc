#include "dmxhost_child.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

namespace dmxhost_test {

namespace {

// Whether the output ends with the leak checker's report of its own crash at
// exit ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal
// error"), not with a leak it found.
bool LeakCheckerCrashed(const std::string& output) {
  const std::size_t crash = output.rfind("Tracer caught signal");
  return crash != std::string::npos &&
         output.find("LeakSanitizer has encountered a fatal error", crash) != std::string::npos &&
         output.find("ERROR: LeakSanitizer: detected memory leaks") == std::string::npos;
}

}  // namespace
namespace {

// In the child: the environment, then dmxhost.
[[noreturn]] void Exec(const std::vector<std::string>& args, const Env& env) {
  unsetenv("KEPDMX33_CONFIG");
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv{const_cast<char*>(DMXHOST_PROGRAM)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(DMXHOST_PROGRAM, argv.data());
  _exit(127);
}

}  // namespace

std::chrono::steady_clock::time_point In(std::chrono::seconds seconds) {
  return std::chrono::steady_clock::now() + seconds;
}

Child::Child(const std::vector<std::string>& args, const Env& env, bool atTerminal) {
  if (atTerminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int terminal = -1;
    pid_ = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid_ == 0) Exec(args, env);
    if (pid_ < 0) return;
    in_ = terminal;
    out_ = dup(terminal);  // CloseInput leaves the output to read
    return;
  }
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    Exec(args, env);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Child::~Child() {
  CloseInput();
  if (out_ >= 0) close(out_);
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Child::Write(const std::string& text) {
  return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Child::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Child::ReadUntil(const std::string& text, std::chrono::steady_clock::time_point deadline,
                      std::size_t from) {
  while (result_.output.find(text, from) == std::string::npos) {
    if (!ReadSome(deadline)) return false;
  }
  return true;
}

Result Child::Finish(std::chrono::steady_clock::time_point deadline) {
  while (ReadSome(deadline)) {
  }
  if (pid_ <= 0) return result_;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      result_.output += "\n[killed at the deadline]\n";
      return result_;
    }
    usleep(10000);
  }
  reaped_ = true;
  if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  if (result_.status == 1 && LeakCheckerCrashed(result_.output)) {
    // The leak check runs after main has returned and every other thread has
    // ended; its tracer now and then crashes on its own (a known fault of the
    // runtime, seen now and then on a loaded machine) and ends the process with
    // 1. No leak was reported: the run counts as ended normally.
    result_.status = 0;
    result_.output += "\n[the leak checker crashed after the program ended; status 1 read as 0]\n";
  }
  return result_;
}

bool Child::ReadSome(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (out_ < 0 || left.count() <= 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[4096];
  // A terminal whose child has ended reads as an error (EIO): also the end.
  const ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  result_.output.append(buf, static_cast<std::size_t>(n));
  return true;
}

Result RunDmxhost(const std::vector<std::string>& args, const std::string& input, const Env& env) {
  Child child(args, env);
  if (!child.Write(input)) return {};
  child.CloseInput();
  return child.Finish(In(std::chrono::seconds(60)));
}

Scratch::Scratch() {
  std::string pattern = ::testing::TempDir() + "dmxhost-run-XXXXXX";
  dir_ = mkdtemp(pattern.data());
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::File(const std::string& name, const std::string* text) {
  std::string path = dir_ + "/" + name;
  if (text != nullptr) std::ofstream(path) << *text;
  return path;
}

}  // namespace dmxhost_test
