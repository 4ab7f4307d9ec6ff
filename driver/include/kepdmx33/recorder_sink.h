// A frame sink that keeps every frame it is given, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "kepdmx33/frame_sink.h"

namespace kepdmx33 {

// Thread-safe: cards may deliver from several threads while a test reads.
class RecorderSink final : public FrameSink {
 public:
  void OnFrame(const Frame& frame) override;

  // A copy of the frames so far, in the order they arrived.
  std::vector<Frame> frames() const;
  std::size_t size() const;
  // Waits until at least count frames are kept or timeout has passed; true when
  // they are there.
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Forgets the frames kept so far.
  void Clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Frame> frames_;
};

}  // namespace kepdmx33
