// The live monitor's picture: per universe a header line (universe, card
// universe, frame count and rate, start code, slots; for an input where its
// levels come from) over the grid of its 512 levels, the slots that changed
// since the last picture marked; the universes stacked, and the screen cut
// from them with a status line at the bottom.
#pragma once

#include <bitset>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal.h"
#include "universe_view.h"

namespace dmxhost {

struct MonitorUniverse {
  UniverseSample sample;
  std::bitset<512> changed;  // bit i: slot i + 1
  // out: frames transmitted per second; in: network packets received per
  // second. Nothing until measured.
  std::optional<double> rate;
};

struct MonitorStyle {
  int columns = 16;  // slots to a grid row: 16, or 32 on a wide screen
  bool colour = false;
};

// The slots to a row that fit in a screen width.
int MonitorColumns(int width);

std::string MonitorHeader(const MonitorUniverse& universe, bool colour);
// Every universe's header and grid, a blank line between universes.
std::vector<std::string> MonitorLines(std::span<const MonitorUniverse> universes,
                                      const MonitorStyle& style);

// The line cut to width characters on the screen: escape sequences count for
// none and are kept whole, as are UTF-8 characters.
std::string CutToWidth(std::string_view line, int width);

// The screen's rows: the lines from top on, each cut one short of the width
// (so no row wraps), the rows below them blank, and the status line last in
// reverse video.
std::vector<std::string> MonitorScreen(const std::vector<std::string>& lines, int top,
                                       TerminalSize size, std::string_view status);

// What to write to turn the rows painted before into rows: the rows that
// differ, each addressed by the cursor and cleared to its end; everything
// when there was nothing before.
std::string MonitorPaint(const std::vector<std::string>& before,
                         const std::vector<std::string>& rows);

}  // namespace dmxhost
