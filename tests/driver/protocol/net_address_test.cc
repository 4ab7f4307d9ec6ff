// Addresses as the configuration writes them and messages show them.
#include "protocol/net_address.h"

#include <gtest/gtest.h>

#include <string>

namespace kepdmx33 {
namespace {

// The parser accepts upper-case hex and runs of zero groups. Formatting gives lower-case hex,
// writes the longest zero run as :: and keeps an IPv4-mapped tail dotted. Text with a zone, a
// prefix, brackets, nine groups, a non-hex digit or surrounding spaces is refused.
TEST(NetAddress, Ipv6TextRoundTripsInItsShortestForm) {
  struct Case {
    const char* text;
    const char* shortest;
  };
  for (const Case& c : {Case{"::1", "::1"}, Case{"ff18:0:0:0:0:0:8300:7", "ff18::8300:7"},
                        Case{"2001:DB8::10", "2001:db8::10"}, Case{"fe80::1", "fe80::1"},
                        Case{"::ffff:192.0.2.1", "::ffff:192.0.2.1"}}) {
    const auto address = ParseIpv6(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(FormatIpv6(*address), c.shortest);
  }
  // Bytes are in network order: ::1 puts its 1 in the last of the 16.
  EXPECT_EQ(ParseIpv6("::1")->bytes[15], 1);
  for (const char* text : {"", "127.0.0.1", "::1%lo", "::1/128", "[::1]", "1:2:3:4:5:6:7:8:9",
                           "::g", " ::1", "fe80::1 "}) {
    EXPECT_FALSE(ParseIpv6(text)) << text;
  }
  EXPECT_FALSE(ParseIpv6(std::string(60, ':')));
}

TEST(NetAddress, EndpointsOfEitherFamily) {
  EXPECT_EQ(FormatEndpoint({*ParseIpv4("192.0.2.1"), 5568}), "192.0.2.1:5568");
  EXPECT_EQ(FormatEndpoint({Ipv4Address{}, 5568, ParseIpv6("ff18::8300:7")}),
            "[ff18::8300:7]:5568");
  const Endpoint v4{Ipv4Address{}, 5568};
  const Endpoint v6{Ipv4Address{}, 5568, Ipv6Address{}};
  EXPECT_NE(v4, v6) << "0.0.0.0 is not ::";
  EXPECT_EQ((Ipv4Network{*ParseIpv4("10.1.2.3"), *ParseIpv4("255.255.0.0")}.Broadcast()),
            *ParseIpv4("10.1.255.255"));
}

}  // namespace
}  // namespace kepdmx33
