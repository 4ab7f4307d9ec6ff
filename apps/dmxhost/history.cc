/*
 * Keeps the lines typed at the prompt in a bounded in-memory list and mirrors them to a history
 * file that is only appended to until it grows too long. Load reads the file's newest lines
 * through ReadNewest, filters them with Keep, and records how many lines the file holds in
 * fileLines_. Add keeps a line, then appends it and counts it. Once fileLines_ passes limit_, Trim
 * rereads the file and replaces it through a temporary file. Every std::system_error from these
 * steps reaches Fail, and after that Load and Add no longer touch the file.
 */
#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "log.h"

namespace dmxhost {
namespace {

bool Blank(const std::string& line) {
  // An empty line counts as blank, since there is no character to find.
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

[[noreturn]] void ThrowErrno(const char* what) {
  // Reads errno at the throw, so it must follow the failing call before anything else can change
  // errno.
  throw std::system_error(errno, std::generic_category(), what);
}

// Makes every missing directory above path, each with mode 0700.
void MakeParents(const std::string& path) {
  // The search starts at 1 so that a leading '/' does not give an empty directory name, and the
  // last part of the path (the file) is never made: for "/a/b/f" only "/a" and "/a/b" are created.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno("make its directory");
  }
}

// Writes all of text to fd.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried, and a partial write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowErrno("write");
    done += static_cast<std::size_t>(n);
  }
}

// Owns a descriptor and closes it on every exit from its scope, thrown errors included; a negative
// descriptor from a failed open is not closed, and copying is deleted so nothing closes twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The newest limit lines of the file at path (none when it is missing), and
// how many lines it holds. Reads it in pieces, so a large file costs no more
// memory than its newest lines.
std::deque<std::string> ReadNewest(const std::string& path, std::size_t limit, std::size_t& count) {
  count = 0;
  std::deque<std::string> lines;
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is an empty history with a count of 0.
    if (errno == ENOENT) return lines;
    ThrowErrno("read");
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) ThrowErrno("read");
  // A directory is reported as EISDIR and any other non-regular file as EINVAL.
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ThrowErrno("read");
  }
  std::array<char, 8192> buffer{};
  std::string line;
  // Every newline adds to count, blank lines included, but only non-blank lines are stored, and
  // the oldest is dropped past limit: with limit 2, lines a, b, c end as {b, c} with count 3.
  auto finish = [&] {
    ++count;
    if (!Blank(line)) lines.push_back(std::move(line));
    if (lines.size() > limit) lines.pop_front();
    line.clear();
  };
  for (;;) {
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("read");
    if (n == 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      if (buffer[i] == '\n') {
        finish();
      } else {
        line += buffer[i];
      }
    }
  }
  // A file ending in a newline leaves line empty here, so nothing extra is counted.
  if (!line.empty()) finish();  // a last line without its newline
  return lines;
}

}  // namespace

std::string History::DefaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/kepdmx/dmxhost_history";
}

History::History(std::string path, std::size_t limit) : path_(std::move(path)), limit_(limit) {}

void History::Fail(const std::string& what) {
  if (!failed_) {
    Log(LogLevel::kWarning,
        "history file " + path_ + ": cannot " + what + "; the lines typed are not saved");
  }
  failed_ = true;
}

void History::Load() {
  if (path_.empty() || failed_) return;
  try {
    MakeParents(path_);
    // fileLines_ counts blank lines too, so it can exceed the number of lines kept.
    std::deque<std::string> read = ReadNewest(path_, limit_, fileLines_);
    lines_.clear();
    for (std::string& line : read) Keep(line);
    // A file already longer than limit_ is trimmed when it is loaded.
    if (fileLines_ > limit_) Trim();
  } catch (const std::system_error& e) {
    Fail(e.what());
  }
}

bool History::Keep(const std::string& line) {
  // A repeat is judged only against the newest kept line.
  if (Blank(line) || (!lines_.empty() && lines_.back() == line)) return false;
  lines_.push_back(line);
  if (lines_.size() > limit_) lines_.pop_front();
  return true;
}

bool History::Add(const std::string& line) {
  if (!Keep(line)) return false;
  // Without a usable file the line is still kept for the run.
  if (path_.empty() || failed_) return true;
  try {
    // O_APPEND puts each line at the end even while another process appends to the same file; a
    // new file gets mode 0600.
    const Fd fd(open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) ThrowErrno("write");
    WriteAll(fd.get(), line + "\n");
    ++fileLines_;
    // A trim leaves at most limit_ lines, so once the file is full, every later append rewrites
    // it.
    if (fileLines_ > limit_) Trim();
  } catch (const std::system_error& e) {
    Fail(e.what());
  }
  return true;
}

void History::Trim() {
  // From the file, not from lines_: another dmxhost may have added to it.
  std::size_t count = 0;
  const std::deque<std::string> newest = ReadNewest(path_, limit_, count);
  std::string text;
  for (const std::string& line : newest) text += line + "\n";
  // The temporary file is next to path_, and mkostemp fills in the XXXXXX in place, so rename
  // replaces the file in a single step.
  std::string temporary = path_ + ".XXXXXX";
  const int raw = mkostemp(temporary.data(), O_CLOEXEC);
  if (raw < 0) ThrowErrno("write");
  try {
    const Fd fd(raw);
    if (fchmod(fd.get(), 0600) != 0) ThrowErrno("write");
    WriteAll(fd.get(), text);
    // Readers see either the old file or the new one, never a half-written one.
    if (rename(temporary.c_str(), path_.c_str()) != 0) ThrowErrno("write");
  } catch (...) {
    // Removes the temporary file on any failure, and rethrows so that the caller's Fail reports
    // it.
    unlink(temporary.c_str());
    throw;
  }
  // Blank lines are not written back, so the new count can be lower than limit_.
  fileLines_ = newest.size();
}

}  // namespace dmxhost
