// A frame sink that keeps, per card and universe, the last frames in a ring of
// fixed depth, each with its number: a reader that comes back now and then
// (a recorder writing a file) gets every frame since the last one it took, in
// the order they came, or learns how many it missed when it fell behind.
//
// It may wait for a reader before it keeps anything (keepAtOnce = false): until
// then it only numbers the frames, so a process that never reads them pays
// neither the rings' memory nor a copy of each frame on the sending thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "card/frame_sink.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"

namespace kepdmx33 {

// Thread-safe. A universe's ring is reserved for depth frames at the first
// frame it keeps; the memory in use grows with the frames kept until the ring
// is full, then stays.
class FrameHistorySink final : public FrameSink {
 public:
  static constexpr std::size_t kDefaultDepth = 512;  // 11.6 s at 44 frames a second

  // keepAtOnce false: the frames are kept from the first call of Keep on.
  explicit FrameHistorySink(std::size_t depth = kDefaultDepth, bool keepAtOnce = true);

  // Numbers the frame (1 for a universe's first) and, once keeping, keeps it,
  // dropping the oldest when the ring is full.
  void OnFrame(const Frame& frame) override;

  // Keeps every universe's frames from now on. The frames before were only
  // numbered: a Take counts them as lost.
  void Keep();

  struct Since {
    std::size_t taken = 0;     // frames handed to the visitor
    std::uint64_t latest = 0;  // the number of the universe's latest frame; 0: none yet
    std::uint64_t lost = 0;    // frames after `after` that the ring no longer holds
  };
  // Hands the frames numbered above `after` to visit, oldest first, at most
  // max of them, with their numbers. The lost ones (no longer or never kept),
  // if any, came before the first one handed over. visit runs under the sink's lock: it copies the
  // frame and returns; it must not call into the sink or a card.
  Since Take(std::int16_t address, int universe, std::uint64_t after, std::size_t max,
             const std::function<void(std::uint64_t number, const Frame& frame)>& visit) const;

 private:
  struct Ring {
    std::uint64_t count = 0;    // frames seen; the latest has this number
    std::uint64_t first = 0;    // the number of the first frame kept; 0: none yet
    std::vector<Frame> frames;  // frame n at (n - first) % depth, grown up to depth
  };
  using Key = std::pair<std::int16_t, int>;

  const std::size_t depth_;
  mutable kepdmx::sync::Mutex mutex_;
  bool keeping_ GUARDED_BY(mutex_);
  std::map<Key, Ring> rings_ GUARDED_BY(mutex_);
};

}  // namespace kepdmx33
