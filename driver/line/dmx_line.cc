#include "line/dmx_line.h"

#include <cstdio>
#include <span>
#include <vector>

namespace kepdmx33 {

namespace {

constexpr double kBitUs = 4.0;
constexpr double kLongestSlotLowUs = 52.0;  // start bit and 8 zero bits, with room

// Level of the line at time t, which is not before edges[at]: the level of the
// last change at or before t. `at` moves on to that change, so that a slot's
// samples, taken in order, walk its changes once.
bool LevelAt(std::span<const LineEdge> edges, std::size_t& at, double t) {
  while (at + 1 < edges.size() && edges[at + 1].us <= t) ++at;
  return edges[at].high;
}

std::string At(const char* what, double us) {
  char text[80];
  std::snprintf(text, sizeof text, "%s at %.1f us", what, us);
  return text;
}

// Whether each edge changes the level, from high.
bool AllChange(std::span<const LineEdge> edges) {
  bool level = true;
  for (const LineEdge& e : edges) {
    if (e.high == level) return false;
    level = e.high;
  }
  return true;
}

}  // namespace

DecodedLine DecodeLine(std::span<const LineEdge> edges, double end_us) {
  // Keep only real changes: s51 also logs writes that leave the pin as it was.
  std::vector<LineEdge> kept;
  std::span<const LineEdge> changes = edges;
  if (!AllChange(edges)) {
    bool level = true;
    for (const LineEdge& e : edges) {
      if (e.high != level) kept.push_back(e);
      level = e.high;
    }
    changes = kept;
  }

  DecodedLine line;
  double last_rise = 0;
  std::size_t i = 0;
  while (i < changes.size()) {
    if (changes[i].high) {
      last_rise = changes[i].us;
      ++i;
      continue;
    }
    const double fell = changes[i].us;
    if (i + 1 == changes.size()) break;  // the run ended with the line low
    const double rose = changes[i + 1].us;
    if (rose - fell > kLongestSlotLowUs) {
      line.frames.emplace_back();
      line.frames.back().break_start_us = fell;
      line.frames.back().break_us = rose - fell;
      last_rise = rose;
      i += 2;
      continue;
    }
    const double sampled = fell + 5.5 + kBitUs * 9;
    if (sampled > end_us) break;
    if (line.frames.empty()) {
      line.error = At("slot before any break", fell);
      return line;
    }
    std::uint8_t value = 0;
    std::size_t at = i;
    for (int k = 0; k < 8; ++k) {
      if (LevelAt(changes, at, fell + 5.5 + kBitUs * k))
        value |= static_cast<std::uint8_t>(1u << k);
    }
    if (!LevelAt(changes, at, fell + 5.5 + kBitUs * 8) ||
        !LevelAt(changes, at, fell + 5.5 + kBitUs * 9)) {
      line.error = At("slot without its stop bits", fell);
      return line;
    }
    LineFrame& frame = line.frames.back();
    if (frame.slots.empty()) frame.mab_us = fell - last_rise;
    frame.slots.push_back(value);
    frame.slot_starts.push_back(fell);
    frame.end_us = fell + 11 * kBitUs;
    while (i < changes.size() && changes[i].us <= sampled) ++i;
  }
  return line;
}

}  // namespace kepdmx33
