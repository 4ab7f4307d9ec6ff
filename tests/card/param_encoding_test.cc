// The parameter block per card type and the 16 MHz time scaling.
#include <gtest/gtest.h>

#include "card/param_encoding.h"
#include "kepdmx/error.h"

namespace kepdmx {
namespace {

TEST(TimeScaleTest, RoundsDown) {
  const std::pair<std::int16_t, std::int16_t> cases[] = {
      {0, 0}, {2, 2}, {3, 4}, {5, 6}, {44, 58}, {128, 170}, {191, 254}, {192, 256}, {255, 340}};
  for (auto [x, t] : cases) EXPECT_EQ(TimeScale(x), t) << x;
  EXPECT_EQ(TimeScale(-3), -4);  // toward minus infinity
  try {
    TimeScale(2048);  // 16 x leaves 16 bits
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kOverflow);
  }
}

TEST(ParamEncodingTest, PerCardType) {
  // Break 44, start code 7, pause 192, 512 channels, repeat row, gap 44, direction 255.
  ParamBlock rows{44, 7, 192, 0, 1, 0, 44, 0, 255};
  const ParamBlock a12 = EncodeParamBlock(card::kTypeA12, rows);
  EXPECT_EQ(a12, rows);
  const ParamBlock a16 = EncodeParamBlock(card::kTypeA16, rows);
  EXPECT_EQ(a16, (ParamBlock{58, 7, 256, 0, 1, 0, 58, 0, 255}));
  const ParamBlock d2soft = EncodeParamBlock(card::kTypeD2, rows);
  EXPECT_EQ(d2soft[5], 64);
  EXPECT_EQ(d2soft[0], 58);
  rows[5] = 128;
  EXPECT_EQ(EncodeParamBlock(card::kTypeD2, rows)[5], 128);
  rows[5] = 1;
  EXPECT_EQ(EncodeParamBlock(card::kTypeD2, rows)[5], 128);
  EXPECT_EQ(EncodeParamBlock(card::kTypeA16, rows)[5], 1);
}

}  // namespace
}  // namespace kepdmx
