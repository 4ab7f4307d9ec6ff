// 512 levels of a universe as a grid, as a DMX monitor shows them: 16 channels
// to a row, each row led by its first channel (0-based, as Send counts them),
// a level of 0 as a dot so that the lit channels stand out.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dmxhost {

inline constexpr int kGridColumns = 16;

std::string FormatLevelGrid(std::span<const std::uint8_t, 512> levels);

}  // namespace dmxhost
