// How a typed argument becomes a value before the member's own conversion.
#include "dispatch.h"

#include <gtest/gtest.h>

namespace dmxhost {
namespace {

using kepdmx::PropertyValue;

TEST(DispatchTest, ArgumentsAreTypedAsWritten) {
  const struct {
    const char* typed;
    PropertyValue value;
  } cases[] = {
      {"True", kepdmx::kTrue},
      {"false", kepdmx::kFalse},
      {"255", std::int32_t{255}},
      {"-1", std::int32_t{-1}},
      {"5000000000", 5000000000.0},  // beyond 32 bits: the conversion reports the overflow
      {"2.5", 2.5},
      {"1e2", 100.0},
      {"0x10", std::string("0x10")},  // decimal only
      {"inf", std::string("inf")},
      {"nan", std::string("nan")},
      {"1-2", std::string("1-2")},
      {"abc", std::string("abc")},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseArgument(c.typed), c.value) << c.typed;
}

TEST(DispatchTest, MembersAreFoundInAnyCaseAndShowTheirArguments) {
  const auto send = FindMember("send");
  ASSERT_TRUE(send.has_value());
  EXPECT_EQ(Signature(*send), "Send Universe&:byte Channel&:integer [Wert&:byte=0] -> byte");
  EXPECT_EQ(Signature(*FindMember("DEVICENAME")), "DeviceName [Universe:byte=0] -> text");
  EXPECT_EQ(Signature(*FindMember("channels")), "Channels [= integer]");
  EXPECT_FALSE(FindMember("Sendx").has_value());
}

}  // namespace
}  // namespace dmxhost
