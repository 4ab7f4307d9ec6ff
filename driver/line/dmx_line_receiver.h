// A DMX512 receiver on a line whose level changes arrive as they happen: it
// hands out each frame once it is complete, decoded by DecodeLine with its
// measured break, mark after break, slot gap and pause.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "line/dmx_line.h"

namespace kepdmx33 {

struct ReceivedFrame {
  LineFrame line;
  double slot_gap_us = 0;  // mean time between a slot's end and the next one's start
  double pause_us = 0;     // end of the last slot to the next break; 0 when none followed
};

class DmxLineReceiver {
 public:
  // A frame is complete when the next break has ended, or when the line has
  // stayed high for this long after its last change (a sender that stopped).
  static constexpr double kIdleEndUs = 1000.0;

  // The line changed to `high` at time us (not before the last change).
  void Change(double us, bool high);
  // Frames complete by time now_us, in order. A stretch of line that does not
  // decode (a slot without stop bits, a slot before any break) is dropped and
  // counted in errors().
  std::vector<ReceivedFrame> Take(double now_us);
  // The sender stopped at now_us and lets the line stay high. What it carried
  // since its last break is a frame, handed out by Take, if the sender had
  // finished it: it has at least min_slots slots (start code included; a slot
  // cut short while the line was low does not count), or the line stayed high
  // after it for longer than any high stretch within it and a slot time more.
  // Otherwise the stop cut it short and it is dropped. Nothing is pending then.
  void End(double now_us, std::size_t min_slots);
  int errors() const { return errors_; }
  // When the line's first change not yet handed out came (the break of the
  // frame in progress); nullopt while nothing is pending.
  std::optional<double> PendingSince() const {
    return pending_.empty() ? std::nullopt : std::optional<double>(pending_.front().us);
  }
  // Forgets the line: it is high, with nothing pending.
  void Clear();

 private:
  void Decode(std::size_t count, double end_us, double next_break_us);
  // Hands out the frames of a decoded stretch, or counts it as an error.
  void Accept(DecodedLine decoded, double next_break_us);

  std::vector<LineEdge> pending_;  // changes since the start of the frame in progress
  std::vector<ReceivedFrame> done_;
  bool high_ = true;
  int errors_ = 0;
};

}  // namespace kepdmx33
