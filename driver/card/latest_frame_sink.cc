/*
 * Counts frames and keeps the last one for each card address and universe in one map under a
 * mutex. The readers look entries up without creating them.
 */
#include "card/latest_frame_sink.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

void LatestFrameSink::OnFrame(const Frame& frame) {
  MutexLock lock(mutex_);
  // operator[] creates the entry at a universe's first frame, so its count becomes 1.
  Entry& entry = entries_[Key{frame.address, frame.universe}];
  ++entry.count;
  entry.last = frame;
}

std::uint64_t LatestFrameSink::count(std::int16_t address, int universe) const {
  MutexLock lock(mutex_);
  auto it = entries_.find(Key{address, universe});
  return it == entries_.end() ? 0 : it->second.count;
}

std::optional<Frame> LatestFrameSink::last(std::int16_t address, int universe) const {
  MutexLock lock(mutex_);
  auto it = entries_.find(Key{address, universe});
  if (it == entries_.end()) return std::nullopt;
  return it->second.last;
}

}  // namespace kepdmx33
