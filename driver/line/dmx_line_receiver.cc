#include "line/dmx_line_receiver.h"

#include <utility>

namespace kepdmx33 {

namespace {

constexpr double kLongestSlotLowUs = 52.0;  // as DecodeLine tells a break from a slot
constexpr double kSlotUs = 44.0;

}  // namespace

void DmxLineReceiver::Change(double us, bool high) {
  if (high == high_) return;
  high_ = high;
  // A break that just ended closes the frame before it, which began with the
  // previous break: everything before this break's fall.
  if (high && pending_.size() >= 2 && us - pending_.back().us > kLongestSlotLowUs) {
    const double fell = pending_.back().us;
    Decode(pending_.size() - 1, fell, fell);
  }
  pending_.push_back(LineEdge{us, high});
}

std::vector<ReceivedFrame> DmxLineReceiver::Take(double now_us) {
  if (high_ && !pending_.empty() && now_us - pending_.back().us > kIdleEndUs) {
    Decode(pending_.size(), now_us, 0);
  }
  return std::exchange(done_, {});
}

void DmxLineReceiver::Clear() {
  pending_.clear();
  done_.clear();
  high_ = true;
}

void DmxLineReceiver::Decode(std::size_t count, double end_us, double next_break_us) {
  const std::vector<LineEdge> edges(pending_.begin(), pending_.begin() + count);
  pending_.erase(pending_.begin(), pending_.begin() + count);
  DecodedLine decoded = DecodeLine(edges, end_us);
  if (!decoded.error.empty()) {
    ++errors_;
    return;
  }
  for (LineFrame& frame : decoded.frames) {
    if (frame.slots.empty()) continue;  // a break alone
    ReceivedFrame received;
    const auto& starts = frame.slot_starts;
    if (starts.size() > 1) {
      received.slot_gap_us = (starts.back() - starts.front()) / (starts.size() - 1) - kSlotUs;
    }
    if (next_break_us > frame.end_us) received.pause_us = next_break_us - frame.end_us;
    received.line = std::move(frame);
    done_.push_back(std::move(received));
  }
}

}  // namespace kepdmx33
