/*
 * Turns monitor samples into terminal rows and the output that paints them. MonitorLines makes,
 * for each universe, a header and its level grid's lines, with a blank line between universes.
 * MonitorScreen takes a page of these from top, cuts each to the width, and adds a reverse-video
 * status row. MonitorPaint writes only the rows that differ from the ones painted before. Width is
 * counted in characters, not bytes, and escape sequences take no room.
 */
#include "monitor_view.h"

#include <algorithm>
#include <cstdio>

#include "level_grid.h"

namespace dmxhost {
namespace {

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kPlain = "\x1b[0m";

std::string Rate(double rate, const char* unit) {
  char text[48];
  // For example "40.0 frames/s".
  std::snprintf(text, sizeof text, "%.1f %s/s", rate, unit);
  return text;
}

std::string CardText(const UniverseSample& s) {
  if (!s.card) return "no card";
  // For example "card 2/1": the card's address, then its universe.
  return "card " + std::to_string(s.card->address) + "/" + std::to_string(s.card->universe);
}

}  // namespace

int MonitorColumns(int width) {
  // The wide grid is used only when the terminal is strictly wider than that grid needs.
  return width > GridWidth(kWideGridColumns) ? kWideGridColumns : kGridColumns;
}

std::string MonitorHeader(const MonitorUniverse& universe, bool colour) {
  const UniverseSample& s = universe.sample;
  std::string line = std::string(kBold) + "universe " + std::to_string(s.universe) +
                     (s.input ? " in" : " out") + kPlain + ": " + CardText(s);
  if (!s.input) {
    // With no frame yet there is no count, rate, start code or slot count to show.
    if (!s.frame.transmitted) return line + ", no frame transmitted yet";
    line += ", frame " + std::to_string(s.frame.count);
    if (universe.rate) line += ", " + Rate(*universe.rate, "frames");
    return line + ", start code " + std::to_string(s.frame.startCode) + ", " +
           std::to_string(s.frame.slotCount) + " slots";
  }
  if (!s.net || s.net->inputProtocol.empty()) return line + ", levels as Receive returns them";
  const NetView& net = *s.net;
  line += ", " + net.inputProtocol + " " + std::to_string(net.inputUniverse) + ": ";
  const std::string state = SourceState(net);
  // A lost source is shown in red with colour and in bold without.
  line += net.sourceLost ? std::string(colour ? kRed : kBold) + state + kPlain : state;
  line += ", " + std::to_string(net.packetsReceived) + " packets";
  if (universe.rate) line += ", " + Rate(*universe.rate, "packets");
  return line;
}

std::vector<std::string> MonitorLines(std::span<const MonitorUniverse> universes,
                                      const MonitorStyle& style) {
  std::vector<std::string> lines;
  for (const MonitorUniverse& u : universes) {
    if (!lines.empty()) lines.emplace_back();
    lines.push_back(MonitorHeader(u, style.colour));
    GridStyle grid;
    grid.columns = style.columns;
    grid.legend = false;
    grid.marked = &u.changed;
    grid.colour = style.colour;
    const std::string text = FormatLevelGrid(u.sample.levels, grid);
    std::size_t start = 0;
    // Only text that ends in a newline becomes a line; anything after the last newline is dropped.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
  }
  return lines;
}

// Keeps every escape sequence even past the width, so attribute changes and resets still apply.
// With width 3, "ab" ESC "[1m" "cd" gives "ab" ESC "[1m" "c".
std::string CutToWidth(std::string_view line, int width) {
  std::string out;
  int shown = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {  // ESC [ parameters final: takes no room
      std::size_t end = i + 1;
      if (end < line.size() && line[end] == '[') {
        ++end;
        while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7e)) ++end;
      }
      // An ESC not followed by '[' is copied together with one more byte.
      end = std::min(end + 1, line.size());
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    // A character: one byte, or a UTF-8 lead byte with its continuation bytes.
    std::size_t end = i + 1;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    if (shown == width) {
      i = end;
      continue;  // past the width: only escape sequences are still copied
    }
    out.append(line.substr(i, end - i));
    ++shown;
    i = end;
  }
  return out;
}

std::vector<std::string> MonitorScreen(const std::vector<std::string>& lines, int top,
                                       TerminalSize size, std::string_view status) {
  // Rows use one column less than the terminal, at least 1; every row but the last shows lines.
  const int width = std::max(size.columns - 1, 1);
  const int body = std::max(size.rows - 1, 0);
  const auto first = static_cast<std::size_t>(std::max(top, 0));
  std::vector<std::string> rows;
  for (int r = 0; r < body; ++r) {
    const std::size_t index = first + static_cast<std::size_t>(r);
    // Rows past the last line are empty, so they overwrite what was painted there before.
    rows.push_back(index < lines.size() ? CutToWidth(lines[index], width) : std::string());
  }
  rows.push_back(kReverse + CutToWidth(status, width) + kPlain);
  return rows;
}

std::string MonitorPaint(const std::vector<std::string>& before,
                         const std::vector<std::string>& rows) {
  std::string out;
  // When the row count differs, as on the first paint or after a resize, the screen is cleared and
  // every row is painted.
  if (before.size() != rows.size()) out = "\x1b[H\x1b[2J";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (before.size() == rows.size() && before[r] == rows[r]) continue;
    // Moves to column 1 of row r + 1, writes the row, resets attributes and erases the rest of the
    // line, so nothing is left from a longer earlier row.
    out += "\x1b[" + std::to_string(r + 1) + ";1H" + rows[r] + kPlain + "\x1b[K";
  }
  return out;
}

}  // namespace dmxhost
