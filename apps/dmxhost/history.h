// The lines typed at the prompt, kept across runs in a history file: read at
// start, each new line appended as it is entered, the file trimmed to the
// newest kLimit lines. Blank lines and a line equal to the one before are not
// kept. A file that cannot be read or written gives one warning in the log
// (log.h) and is left alone from then on; the lines are still kept for the run.
// Used on the host's thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace dmxhost {

class History {
 public:
  static constexpr std::size_t kLimit = 1000;

  // ${XDG_STATE_HOME:-$HOME/.local/state}/kepdmx/dmxhost_history (a relative
  // XDG_STATE_HOME counts as unset); empty when HOME is not set either.
  static std::string DefaultPath();

  // path empty: no file, the lines are kept for the run only.
  explicit History(std::string path = {}, std::size_t limit = kLimit);

  // Reads the file's lines, making its directories (mode 0700) when missing;
  // a missing file is an empty history.
  void Load();
  // Keeps line unless it is blank or equal to the line before, and appends it
  // to the file. Returns whether it was kept.
  bool Add(const std::string& line);

  // Oldest first, at most limit.
  const std::deque<std::string>& lines() const noexcept { return lines_; }
  const std::string& path() const noexcept { return path_; }

 private:
  // Keeps line in lines_ when it is no blank and no repeat; whether it did.
  bool Keep(const std::string& line);
  // Rewrites the file with its newest limit lines. Errors: std::system_error.
  void Trim();
  // Warns the first time, and leaves the file alone from then on.
  void Fail(const std::string& what);

  std::string path_;
  std::size_t limit_;
  std::deque<std::string> lines_;
  std::size_t fileLines_ = 0;  // lines in the file, as far as this run knows
  bool failed_ = false;        // warned once: the file is left alone
};

}  // namespace dmxhost
