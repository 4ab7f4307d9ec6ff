#include "level_grid.h"

#include <cstdio>

namespace dmxhost {

std::string FormatLevelGrid(std::span<const std::uint8_t, 512> levels) {
  std::string out = "     ";
  char cell[16];  // room for any int, so no output is ever cut
  for (int c = 0; c < kGridColumns; ++c) {
    std::snprintf(cell, sizeof cell, " +%-2d", c);
    out += cell;
  }
  out += "\n";
  for (std::size_t row = 0; row < levels.size(); row += kGridColumns) {
    std::snprintf(cell, sizeof cell, "%4zu:", row);
    out += cell;
    for (std::size_t c = 0; c < kGridColumns; ++c) {
      const std::uint8_t level = levels[row + c];
      if (level == 0) {
        out += "   .";
      } else {
        std::snprintf(cell, sizeof cell, " %3u", static_cast<unsigned>(level));
        out += cell;
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace dmxhost
