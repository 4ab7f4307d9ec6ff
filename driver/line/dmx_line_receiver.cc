#include "line/dmx_line_receiver.h"

#include <algorithm>
#include <span>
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

void DmxLineReceiver::End(double now_us, std::size_t min_slots) {
  // A slot or break the stop cut short while the line was low is no slot: the
  // line's last mark ended as it began.
  double end_us = now_us;
  if (!high_ && !pending_.empty()) {
    end_us = pending_.back().us;
    pending_.pop_back();
  }
  high_ = true;
  if (pending_.size() >= 2) {
    // The line stays high from now on: a slot whose data bits were out has
    // its stop bits.
    const double line_end_us = now_us + kSlotUs;
    DecodedLine decoded = DecodeLine(pending_, line_end_us);
    if (decoded.error.empty() && decoded.frames.size() == 1 &&
        !decoded.frames.front().slots.empty()) {
      // Finished: as long as the frames before, or followed by more mark than
      // any within the frame and a slot time (a sender cut short between two
      // slots stopped sooner than that).
      double longest = 0;
      for (std::size_t i = 1; i < pending_.size(); ++i) {
        if (pending_[i - 1].high) longest = std::max(longest, pending_[i].us - pending_[i - 1].us);
      }
      if (decoded.frames.front().slots.size() >= min_slots ||
          end_us - pending_.back().us >= longest + kSlotUs) {
        Accept(std::move(decoded), 0);
      }
    }
  }
  pending_.clear();
}

void DmxLineReceiver::Clear() {
  pending_.clear();
  done_.clear();
  high_ = true;
}

void DmxLineReceiver::Decode(std::size_t count, double end_us, double next_break_us) {
  DecodedLine decoded = DecodeLine(std::span(pending_).first(count), end_us);
  pending_.erase(pending_.begin(), pending_.begin() + count);
  Accept(std::move(decoded), next_break_us);
}

void DmxLineReceiver::Accept(DecodedLine decoded, double next_break_us) {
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
