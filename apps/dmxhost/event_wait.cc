#include "event_wait.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "stop_signals.h"

namespace dmxhost {

Woken AwaitEvent(int fd, Deadline deadline) {
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  const int wake = SignalWakeFd();
  if (wake >= 0) fds[count++] = {wake, POLLIN, 0};
  if (count == 0 && !deadline) return {};

  timespec timeout{};
  const timespec* limit = nullptr;
  if (deadline) {
    // ppoll measures on CLOCK_MONOTONIC, steady_clock's clock, and never ends
    // before the time: a wait up to the deadline ends at or after it.
    using std::chrono::nanoseconds;
    const auto left = std::max(*deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    const auto ns = std::chrono::duration_cast<nanoseconds>(left).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    limit = &timeout;
  }
  Woken woken;
  // 0: the deadline; -1: a signal without a wake (EINTR), which its caller
  // handles as it handles a wake.
  if (ppoll(fds.data(), count, limit, nullptr) <= 0) return woken;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == wake) {
      DrainSignalWake();
      woken.signal = true;
    } else {
      woken.input = true;
    }
  }
  return woken;
}

}  // namespace dmxhost
