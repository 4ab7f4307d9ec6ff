#include "card/frame_history_sink.h"

#include <algorithm>
#include <stdexcept>

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

FrameHistorySink::FrameHistorySink(std::size_t depth, bool keepAtOnce)
    : depth_(depth), keeping_(keepAtOnce) {
  if (depth == 0) throw std::invalid_argument("FrameHistorySink: a depth of 0 keeps nothing");
}

void FrameHistorySink::OnFrame(const Frame& frame) {
  MutexLock lock(mutex_);
  const auto at = rings_.try_emplace(Key{frame.address, frame.universe}).first;
  Ring& ring = at->second;
  ++ring.count;
  if (!keeping_) return;
  if (ring.first == 0) {
    ring.first = ring.count;
    // The whole ring at once: growing it would copy the frames kept so far, on
    // the thread that sends the frame, again and again until it is full. Its
    // pages are only touched as frames fill them.
    ring.frames.reserve(depth_);
  }
  const std::size_t slot = static_cast<std::size_t>((ring.count - ring.first) % depth_);
  if (slot < ring.frames.size()) {
    ring.frames[slot] = frame;
  } else {
    ring.frames.push_back(frame);
  }
}

void FrameHistorySink::Keep() {
  MutexLock lock(mutex_);
  keeping_ = true;
}

FrameHistorySink::Since FrameHistorySink::Take(
    std::int16_t address, int universe, std::uint64_t after, std::size_t max,
    const std::function<void(std::uint64_t number, const Frame& frame)>& visit) const {
  MutexLock lock(mutex_);
  Since since;
  const auto it = rings_.find(Key{address, universe});
  if (it == rings_.end()) return since;
  const Ring& ring = it->second;
  since.latest = ring.count;
  if (after >= ring.count) return since;
  const std::uint64_t oldest = ring.count - ring.frames.size() + 1;
  const std::uint64_t first = std::max(after + 1, oldest);
  since.lost = first - (after + 1);
  const std::uint64_t available = ring.count - first + 1;
  since.taken = static_cast<std::size_t>(std::min<std::uint64_t>(available, max));
  for (std::uint64_t n = first; n < first + since.taken; ++n) {
    visit(n, ring.frames[static_cast<std::size_t>((n - ring.first) % depth_)]);
  }
  return since;
}

}  // namespace kepdmx33
