/*
 * Records each frame passed to OnFrame under a mutex and lets readers copy, count, clear or wait
 * for the recorded frames.
 */
#include "kepdmx33/recorder_sink.h"

namespace kepdmx33 {

void RecorderSink::OnFrame(const Frame& frame) {
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
  }
  // Notifying after the lock is released lets woken waiters take the mutex at once.
  arrived_.notify_all();
}

std::vector<Frame> RecorderSink::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::size_t RecorderSink::size() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

bool RecorderSink::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate covers frames that arrived before the wait and spurious wake-ups; false means
  // fewer than count frames when the timeout ran out.
  return arrived_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void RecorderSink::Clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
}

}  // namespace kepdmx33
