// Small helpers for the virtual card tests: images and parameter blocks written
// the way the control writes them, one byte at a time.
#pragma once

#include <cstdint>

#include "card/firmware_image.h"
#include "card/frame.h"
#include "card/virtual_card.h"
#include "card_map.h"

namespace kepdmx33::test {

namespace card = kepdmx::card;

inline void LoadImage(VirtualCard& target, CardModel image) {
  const auto bytes = FirmwareImage(image);
  for (int i = 0; i < static_cast<int>(bytes.size()); ++i) target.Write(i, bytes[i]);
}

// A parameter block as the control encodes it for the model: slots channels,
// software or hardware repeat, short times so that hardware repeat runs fast.
inline ParamRows Block(CardModel model, bool hardwareRepeat, int slots = 512,
                       std::uint8_t startCode = 0) {
  ParamRows rows{};
  rows[0] = 50;
  rows[1] = startCode;
  rows[2] = 10;
  rows[3] = static_cast<std::int16_t>(slots % 256);
  rows[4] = static_cast<std::int16_t>(slots == 0 ? 0 : (slots - 1) / 256);
  if (model == CardModel::kD2) {
    rows[5] = hardwareRepeat ? card::kD2HardRepeat : card::kD2SoftRepeat;
  } else {
    rows[5] = hardwareRepeat ? card::kHardRepeat : 0;
  }
  rows[6] = 4;
  return rows;
}

inline void WriteBlock(VirtualCard& target, const ParamRows& rows) {
  for (int r = 0; r < card::kParamBlockSize; ++r) target.Write(card::kParamBlock + r, rows[r]);
}

// Level of channel ch in the tests' pattern for a universe.
inline std::uint8_t Level(int universe, int ch) {
  return static_cast<std::uint8_t>((ch * 7 + universe * 100 + 1) & 0xFF);
}

inline void WriteLevels(VirtualCard& target, int base, int universe) {
  for (int ch = 0; ch < card::kChannels; ++ch) target.Write(base + ch, Level(universe, ch));
}

}  // namespace kepdmx33::test
