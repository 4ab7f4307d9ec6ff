/*
 * Turns a universe's parameter rows into the block its card type expects: a copy of the rows, with
 * time rows scaled on some card types and the repeat row replaced on one.
 */
#include "card/param_encoding.h"

#include <cmath>

#include "kepdmx/numeric.h"
#include "param_rows.h"

namespace kepdmx {

std::int16_t TimeScale(std::int16_t x) {
  const float product = static_cast<float>(Mul16(16, x));
  // For example, x = 7 gives 112 / 12 = 9.33, floored to 9.
  return static_cast<std::int16_t>(std::floor(product / 12.0f));
}

ParamBlock EncodeParamBlock(std::uint8_t cardType, const ParamBlock& rows) {
  ParamBlock block = rows;
  if (cardType == card::kTypeA16 || cardType == card::kTypeD2) {
    for (int row : card::kTimeRows) block[row] = TimeScale(rows[row]);
  }
  // A dual card gets both changes, the time scaling above and this repeat value; other types keep
  // the rows as copied.
  if (cardType == card::kTypeD2) {
    block[card::kRepeatRow] =
        rows[card::kRepeatRow] == 0 ? card::kD2SoftRepeat : card::kD2HardRepeat;
  }
  return block;
}

}  // namespace kepdmx
