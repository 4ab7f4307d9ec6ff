#include "card/param_encoding.h"

#include <cmath>

#include "kepdmx/numeric.h"

namespace kepdmx {

std::int16_t TimeScale(std::int16_t x) {
  const float product = static_cast<float>(Mul16(16, x));
  return static_cast<std::int16_t>(std::floor(product / 12.0f));
}

ParamBlock EncodeParamBlock(std::uint8_t cardType, const ParamBlock& rows) {
  ParamBlock block = rows;
  if (cardType == card::kTypeA16 || cardType == card::kTypeD2) {
    for (int row : {0, 2, 6}) block[row] = TimeScale(rows[row]);
  }
  if (cardType == card::kTypeD2) {
    block[5] = rows[5] == 0 ? card::kD2SoftRepeat : card::kD2HardRepeat;
  }
  return block;
}

}  // namespace kepdmx
