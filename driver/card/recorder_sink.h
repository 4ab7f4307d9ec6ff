// A frame sink that keeps every frame it is given, for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "card/frame_sink.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"

namespace kepdmx33 {

// Thread-safe: cards may deliver from several threads while a test reads.
class RecorderSink final : public FrameSink {
 public:
  void OnFrame(const Frame& frame) override;

  // A copy of the frames so far, in the order they arrived.
  std::vector<Frame> frames() const;
  std::size_t size() const;
  // Waits until at least count frames are kept or timeout has passed on the
  // steady clock (a limit for a test that fails, not a pace); true when they are
  // there.
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Forgets the frames kept so far.
  void Clear();

 private:
  mutable kepdmx::sync::Mutex mutex_;
  mutable kepdmx::sync::CondVar arrived_;
  std::vector<Frame> frames_ GUARDED_BY(mutex_);
};

}  // namespace kepdmx33
