#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace dmxhost {
namespace {

// The handlers may run on any thread of the process (the control's timer and
// the driver library's network threads take signals too), so what they leave
// for the host's thread is atomic; lock-free atomics are safe in a handler.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_stop{0};
std::atomic<bool> g_interrupt{false};
std::atomic<bool> g_interactive{false};
// The self-pipe: written by the handlers, set before they are installed.
std::atomic<int> g_wakeRead{-1};
std::atomic<int> g_wakeWrite{-1};

extern "C" void OnStopSignal(int signal) {
  if (signal == SIGINT && g_interactive.load(std::memory_order_relaxed)) {
    g_interrupt.store(true, std::memory_order_relaxed);
  } else {
    int none = 0;
    g_stop.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  }
  NotifySignalWake();  // keeps errno
}

}  // namespace

void InstallStopSignals(bool interactive) {
  if (g_wakeRead.load() >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no pipe: the signals end as before
  g_interactive.store(interactive);
  g_wakeWrite.store(fds[1]);
  g_wakeRead.store(fds[0]);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal also wakes a blocking call
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
}

int StopSignal() {
  return g_stop.load(std::memory_order_relaxed);
}

bool TakeInterrupt() {
  return g_interrupt.exchange(false, std::memory_order_relaxed);
}

int SignalWakeFd() {
  return g_wakeRead.load(std::memory_order_relaxed);
}

void NotifySignalWake() {
  const int saved = errno;
  const char byte = 0;
  // A full pipe is readable already; before InstallStopSignals there is none.
  [[maybe_unused]] const ssize_t n = write(g_wakeWrite.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

void DrainSignalWake() {
  char buffer[64];
  const int fd = SignalWakeFd();
  if (fd < 0) return;
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace dmxhost
