// The value semantics every subsystem relies on: 16-bit Booleans, rounding half
// to even with the overflow check, and the conversions of stored values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "kepdmx/bool16.h"
#include "kepdmx/error.h"
#include "kepdmx/numeric.h"
#include "kepdmx/property_value.h"
#include "support/error_number.h"

namespace kepdmx {
namespace {

TEST(Bool16Test, BoolGivesMinusOneRawKeepsItsValue) {
  EXPECT_EQ(Bool16(true).raw(), -1);
  EXPECT_EQ(Bool16(false).raw(), 0);
  const Bool16 one(std::int16_t{1});
  EXPECT_EQ(one.raw(), 1);
  EXPECT_FALSE(one.IsTrue());  // only -1 is True for a setter's exact test
  EXPECT_TRUE(one.IsNonZero());
}

TEST(NumericTest, RoundsHalfToEven) {
  const std::pair<double, double> cases[] = {{0.5, 0},    {1.5, 2},    {2.5, 2},
                                             {3.5, 4},    {-0.5, 0},   {-1.5, -2},
                                             {2.4999, 2}, {2.5001, 3}, {32.5, 32}};
  for (auto [in, out] : cases) EXPECT_EQ(RoundHalfEven(in), out) << in;
}

TEST(NumericTest, ConversionsCheckTheirRange) {
  EXPECT_EQ(ToByte(255.4), 255);
  EXPECT_EQ(ToByte(-0.5), 0);  // rounds to 0 first, which fits
  EXPECT_EQ(ToInteger(-32768.0), -32768);
  EXPECT_EQ(ToInteger(std::int64_t{32767}), 32767);
  const std::function<void()> overflowing[] = {
      [] { ToByte(255.5); },  // 256 after rounding
      [] { ToByte(-0.6); },       [] { ToByte(std::int64_t{300}); },
      [] { ToInteger(32767.5); }, [] { ToInteger(std::numeric_limits<double>::quiet_NaN()); },
      [] { ToLong(3e9); },        [] { Add16(32767, 1); },
      [] { Sub16(-32768, 1); },   [] { Mul16(64, 513); },
  };
  for (const auto& fn : overflowing) EXPECT_EQ(test::ErrorNumberOf(fn), errc::kOverflow);
  EXPECT_EQ(Mul16(44, 513), 22572);
}

TEST(PropertyValueTest, LoadConversions) {
  using V = PropertyValue;
  EXPECT_EQ(PropertyToInteger(V{std::int16_t{512}}), 512);
  EXPECT_EQ(PropertyToInteger(V{511.5}), 512);
  EXPECT_EQ(PropertyToByte(V{88.5f}), 88);
  EXPECT_EQ(PropertyToByte(V{std::string(" 12 ")}), 12);
  EXPECT_EQ(PropertyToInteger(V{kTrue}), -1);  // a stored Boolean gives -1 to numbers
  EXPECT_EQ(PropertyToBoolean(V{std::int32_t{5}}), kTrue);
  EXPECT_EQ(PropertyToBoolean(V{0.0}), kFalse);
  EXPECT_EQ(PropertyToBoolean(V{std::string("False")}), kFalse);

  EXPECT_EQ(test::ErrorNumberOf([] { PropertyToByte(V{std::int16_t{300}}); }), errc::kOverflow);
  EXPECT_EQ(test::ErrorNumberOf([] { PropertyToInteger(V{std::string("DMX1")}); }),
            errc::kTypeMismatch);
  EXPECT_EQ(test::ErrorNumberOf([] { PropertyToInteger(V{std::string("True")}); }),
            errc::kTypeMismatch);
  EXPECT_EQ(test::ErrorNumberOf([] { PropertyToBoolean(V{}); }), errc::kTypeMismatch);
}

// A stored text converts as a decimal number (blanks or tabs around it), and a
// truth value in any letter case for a Boolean key. Each row: the text, then
// the byte, integer and Boolean it gives, or the error number in place of it.
struct TextCase {
  const char* text;
  int byte;     // the value, or -(error number)
  int integer;  // the value, or -(error number)
  int boolean;  // -1 True, 0 False, or -(error number)
};

constexpr int k6 = -errc::kOverflow;
constexpr int k13 = -errc::kTypeMismatch;

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class StoredTextTest : public ::testing::TestWithParam<TextCase> {};

template <class F>
int ValueOrError(F&& fn) {
  int value = 0;
  const int number = test::ErrorNumberOf([&] { value = fn(); });
  return number != 0 ? -number : value;
}

TEST_P(StoredTextTest, ConvertsAsADecimalNumberOrATruthValue) {
  const TextCase& c = GetParam();
  const PropertyValue v{std::string(c.text)};
  EXPECT_EQ(ValueOrError([&] { return int{PropertyToByte(v)}; }), c.byte);
  EXPECT_EQ(ValueOrError([&] { return int{PropertyToInteger(v)}; }), c.integer);
  EXPECT_EQ(ValueOrError([&] { return int{PropertyToBoolean(v).raw()}; }), c.boolean);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredTextTest,
    ::testing::Values(TextCase{"12", 12, 12, -1}, TextCase{" -3.5 ", k6, -4, -1},
                      TextCase{"\t42\t", 42, 42, -1}, TextCase{" \t7 \t", 7, 7, -1},
                      TextCase{"+2.5e1", 25, 25, -1}, TextCase{".5", 0, 0, -1},
                      TextCase{"1.", 1, 1, -1}, TextCase{"0", 0, 0, 0},
                      TextCase{"1e400", k6, k6, -1}, TextCase{"-1e400", k6, k6, -1},
                      TextCase{"1e-400", 0, 0, 0},
                      TextCase{"100000000000000000000000000000000000000000000000000", k6, k6, -1},
                      TextCase{"0x10", k13, k13, k13}, TextCase{"0X1p4", k13, k13, k13},
                      TextCase{"inf", k13, k13, k13}, TextCase{"nan", k13, k13, k13},
                      TextCase{"1e", k13, k13, k13}, TextCase{"--1", k13, k13, k13},
                      TextCase{"1 2", k13, k13, k13}, TextCase{"", k13, k13, k13},
                      TextCase{" ", k13, k13, k13}, TextCase{"\n5", k13, k13, k13},
                      TextCase{"True", k13, k13, -1}, TextCase{"true", k13, k13, -1},
                      TextCase{"TRUE", k13, k13, -1}, TextCase{"fAlSe", k13, k13, 0},
                      TextCase{" false\t", k13, k13, 0}, TextCase{"yes", k13, k13, k13}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(ErrorTest, CarriesNumberAndMeaning) {
  const Error e(errc::kSubscriptOutOfRange);
  EXPECT_EQ(e.number(), 9);
  EXPECT_STREQ(e.what(), "Subscript out of range");
}

}  // namespace
}  // namespace kepdmx
