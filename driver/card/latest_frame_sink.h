// A frame sink that keeps, per card and universe, only the number of frames
// and the last one: bounded memory for a process that runs for hours.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "card/frame_sink.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"

namespace kepdmx33 {

// Thread-safe. Memory grows only with the number of card universes it has seen.
class LatestFrameSink final : public FrameSink {
 public:
  void OnFrame(const Frame& frame) override;

  // Frames seen from that universe of the card at address; 0 when none.
  std::uint64_t count(std::int16_t address, int universe) const;
  // The last of them; nullopt when none.
  std::optional<Frame> last(std::int16_t address, int universe) const;

 private:
  struct Entry {
    std::uint64_t count = 0;
    Frame last;
  };
  using Key = std::pair<std::int16_t, int>;

  mutable kepdmx::sync::Mutex mutex_;
  std::map<Key, Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace kepdmx33
