// How a universe's parameter rows become the 16 bytes of its card's block.
#pragma once

#include <array>
#include <cstdint>

#include "card_map.h"

namespace kepdmx {

using ParamBlock = std::array<std::int16_t, card::kParamBlockSize>;

// 16 MHz time scaling of a 12 MHz time value: floor(16 x / 12). 16 x is a
// 16-bit product (error 6 outside its range); 0..255 gives 0..340.
std::int16_t TimeScale(std::int16_t x);

// The block for a card type: rows unchanged on a 12 MHz card; rows 0, 2 and 6
// time-scaled on 16 MHz cards; on a dual card row 5 becomes 64 (0) or 128.
ParamBlock EncodeParamBlock(std::uint8_t cardType, const ParamBlock& rows);

}  // namespace kepdmx
