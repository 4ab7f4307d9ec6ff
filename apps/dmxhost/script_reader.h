// Command lines from a script file or standard input, read so that a stop
// signal (stop_signals.h) ends the wait for the next line at once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "event_wait.h"

namespace dmxhost {

class ScriptReader {
 public:
  // Reads fd; closes it at the end when owned.
  ScriptReader(int fd, bool owned);
  ~ScriptReader();
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  // The next line without its newline (the last one also without); nullopt at
  // the end of the input, when it cannot be read, or once a stop signal came.
  std::optional<std::string> Next();

  // Run while the next line has not come (the web console's requests and the
  // activities): it returns when it wants to run again at the latest.
  void SetIdle(std::function<Deadline()> idle) { idle_ = std::move(idle); }

 private:
  const int fd_;
  const bool owned_;
  std::string buffer_;
  bool end_ = false;
  std::function<Deadline()> idle_;
};

}  // namespace dmxhost
