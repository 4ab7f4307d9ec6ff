// Decodes a DMX512 line from the times at which its level changed: breaks, marks
// after break and 11-bit slots at 250 kbit/s.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kepdmx33 {

struct LineEdge {
  double us;  // time of the change, microseconds
  bool high;  // level from then on
};

struct LineFrame {
  double break_start_us = 0;        // the line fell for the break
  double break_us = 0;              // line low before the frame
  double mab_us = 0;                // mark after break, up to the start code's start bit
  std::vector<std::uint8_t> slots;  // start code, then the levels
  std::vector<double> slot_starts;  // start bit of each slot, microseconds
  double end_us = 0;                // end of the last slot's second stop bit
};

struct DecodedLine {
  std::vector<LineFrame> frames;
  std::string error;  // empty when every low period was a break or a whole slot
};

// Frames on the line, in order. A low period longer than 52 us (more than a
// slot of zeros) is a break; any other is the start bit of a slot, whose bits
// are sampled 5.5 + 4k us after it fell (mid-bit, with a microsecond of room
// either way) and whose two stop bits must be high. A slot before the first
// break or without its stop bits is an error. The line was watched up to
// end_us: a slot that the end cuts off is left out.
DecodedLine DecodeLine(std::span<const LineEdge> edges, double end_us);

}  // namespace kepdmx33
