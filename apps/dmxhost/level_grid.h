// 512 levels of a universe as a grid, as a DMX monitor shows them: 16 slots to
// a row (32 on a wide screen), each row led by its first slot, a level of 0 as
// a dot so that the lit slots stand out. Slots count from 1 as every console
// counts them: slot 1 is channel 0 of Send and Receive.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string>

namespace dmxhost {

inline constexpr int kGridColumns = 16;
inline constexpr int kWideGridColumns = 32;
// Characters of a row: its label, then four per slot.
inline constexpr int GridWidth(int columns) {
  return 5 + 4 * columns;
}

struct GridStyle {
  int columns = kGridColumns;  // 16 or 32
  // A line "slots 1..512, slot 1 is channel 0" above the column heads.
  bool legend = true;
  // Slots drawn in reverse video (a live view marks those that changed);
  // bit i is slot i + 1. None when null.
  const std::bitset<512>* marked = nullptr;
  // Lit levels in colour.
  bool colour = false;
};

std::string FormatLevelGrid(std::span<const std::uint8_t, 512> levels, const GridStyle& style = {});

}  // namespace dmxhost
