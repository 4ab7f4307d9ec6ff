/*
 * Next serves lines from a buffer filled by reading fd. It polls fd together with the signal wake
 * descriptor, so a stop signal cuts the wait short. When an idle callback is set, it runs before
 * each poll, and its deadline bounds the wait.
 */
#include "script_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "stop_signals.h"

namespace dmxhost {

ScriptReader::ScriptReader(int fd, bool owned) : fd_(fd), owned_(owned) {}

ScriptReader::~ScriptReader() {
  if (owned_) close(fd_);
}

std::optional<std::string> ScriptReader::Next() {
  for (;;) {
    if (StopSignal() != 0) return std::nullopt;
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (end_) {
      if (buffer_.empty()) return std::nullopt;
      // Input ended without a final newline: the rest is the last line, and the now empty buffer
      // makes the next call return nullopt.
      return std::exchange(buffer_, std::string());
    }
    int timeout = -1;
    if (idle_) {
      if (const Deadline due = idle_()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        // A deadline already past polls without waiting, no deadline waits indefinitely (-1), and
        // no wait exceeds 60 s.
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
      }
    }
    pollfd ready[2] = {{fd_, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    if (poll(ready, ready[1].fd >= 0 ? 2 : 1, timeout) < 0) {
      if (errno != EINTR) end_ = true;
      continue;
    }
    if (ready[1].revents != 0) DrainSignalWake();
    if (ready[0].revents == 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      end_ = true;
    }
  }
}

}  // namespace dmxhost
