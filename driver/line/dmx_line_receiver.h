// A DMX512 receiver on a line whose level changes arrive as they happen: it
// hands out each frame once it is complete, decoded by DecodeLine with its
// measured break, mark after break, slot gap and pause.
#pragma once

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
  int errors() const { return errors_; }
  // Forgets the line: it is high, with nothing pending.
  void Clear();

 private:
  void Decode(std::size_t count, double end_us, double next_break_us);

  std::vector<LineEdge> pending_;  // changes since the start of the frame in progress
  std::vector<ReceivedFrame> done_;
  bool high_ = true;
  int errors_ = 0;
};

}  // namespace kepdmx33
