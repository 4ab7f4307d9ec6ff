/*
 * Renders 512 levels as monospaced text: a row of column offsets, then one row per group of
 * columns, each led by its slot number counted from 1, with four characters per cell. Marked and
 * coloured cells are wrapped in ANSI escape sequences.
 */
#include "level_grid.h"

#include <cstdio>

namespace dmxhost {

std::string FormatLevelGrid(std::span<const std::uint8_t, 512> levels, const GridStyle& style) {
  // Any value other than 32 gives 16; both divide 512, so the last row is full and index stays
  // below 512.
  const std::size_t columns = style.columns == kWideGridColumns ? kWideGridColumns : kGridColumns;
  std::string out = style.legend ? "slots 1..512, slot 1 is channel 0\n" : "";
  out += "slot ";
  char cell[16];  // room for any int, so no output is ever cut
  for (std::size_t c = 0; c < columns; ++c) {
    std::snprintf(cell, sizeof cell, " +%-2zu", c);
    out += cell;
  }
  out += "\n";
  for (std::size_t row = 0; row < levels.size(); row += columns) {
    // The label counts from 1: row 0 reads "   1:" and row 16 reads "  17:".
    std::snprintf(cell, sizeof cell, "%4zu:", row + 1);
    out += cell;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t index = row + c;
      const std::uint8_t level = levels[index];
      if (level == 0) {
        std::snprintf(cell, sizeof cell, "   .");
      } else {
        std::snprintf(cell, sizeof cell, " %3u", static_cast<unsigned>(level));
      }
      const bool marked = style.marked != nullptr && style.marked->test(index);
      const bool coloured = style.colour && level != 0;
      if (!marked && !coloured) {
        out += cell;
        continue;
      }
      // The blank before the level stays plain, so marked neighbours stay apart.
      out += ' ';
      if (marked) out += "\x1b[7m";
      if (coloured) out += "\x1b[32m";
      // Skips the cell's own leading blank, which was already written.
      out += cell + 1;
      // Resets after each cell so that reverse video and colour do not spread to the next one.
      out += "\x1b[0m";
    }
    out += "\n";
  }
  return out;
}

}  // namespace dmxhost
