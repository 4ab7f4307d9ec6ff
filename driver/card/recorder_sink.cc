/*
 * Appends each frame under the mutex and then wakes every waiter, so WaitForFrames can block a
 * test until enough frames have come in.
 */
#include "card/recorder_sink.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

void RecorderSink::OnFrame(const Frame& frame) {
  {
    MutexLock lock(mutex_);
    frames_.push_back(frame);
  }
  // Notified after the lock is released, so a woken waiter does not block on it at once.
  arrived_.NotifyAll();
}

std::vector<Frame> RecorderSink::frames() const {
  MutexLock lock(mutex_);
  return frames_;
}

std::size_t RecorderSink::size() const {
  MutexLock lock(mutex_);
  return frames_.size();
}

bool RecorderSink::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  // The deadline is fixed once, so wake-ups before it never stretch the total wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mutex_);
  while (frames_.size() < count) {
    // When the wait times out, the count is checked once more and decides the result.
    if (!arrived_.WaitUntil(lock, deadline)) return frames_.size() >= count;
  }
  return true;
}

void RecorderSink::Clear() {
  MutexLock lock(mutex_);
  frames_.clear();
}

}  // namespace kepdmx33
