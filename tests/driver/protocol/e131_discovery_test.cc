// E1.31 universe discovery pages byte for byte, the split into pages, and what
// the parser refuses.
#include "protocol/e131_discovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace kepdmx33 {
namespace {

using Packet = std::vector<std::uint8_t>;

// Bytes 0 to 15 make the CID field easy to read in the expected packet.
constexpr Cid kCid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The build uses a buffer one byte longer than the largest page, filled with 0xEE and cut to the
// returned size, so any byte left unwritten shows.
Packet Build(std::vector<std::uint16_t> universes, std::uint8_t page = 0,
             std::uint8_t lastPage = 0) {
  E131Discovery fields;
  fields.cid = kCid;
  fields.sourceName = "kx";
  fields.page = page;
  fields.lastPage = lastPage;
  fields.universes = std::move(universes);
  Packet packet(kE131DiscoveryMaxPacketSize + 1, 0xEE);
  packet.resize(BuildE131Discovery(fields, packet));
  return packet;
}

TEST(E131Discovery, TwoUniversesByteForByte) {
  // clang-format off
  Packet expected = {
      0x00, 0x10, 0x00, 0x00,                                            // preamble, postamble
      'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0,              // identifier
      0x70, 0x6C, 0x00, 0x00, 0x00, 0x08,                                // root: 124 - 16, extended
      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,              // CID
      0x70, 0x56, 0x00, 0x00, 0x00, 0x02,                                // framing: 124 - 38
      'k', 'x'};
  // The source name fills 64 bytes from offset 44, and four reserved bytes follow, which brings
  // the packet to offset 112.
  expected.resize(112, 0);                      // the rest of the name, reserved
  for (std::uint8_t b : {0x70, 0x0C, 0x00, 0x00, 0x00, 0x01,          // discovery: 124 - 112
                         0x01, 0x02,                                   // page 1 of 0..2
                         0x00, 0x01, 0xFA, 0xD6}) {                    // universes 1, 64214
    expected.push_back(b);
  }
  // clang-format on
  EXPECT_EQ(Build({1, 64214}, 1, 2), expected);

  E131Discovery parsed;
  ASSERT_EQ(ParseE131Discovery(expected, parsed), E131DiscoveryRefusal::kNone);
  EXPECT_EQ(parsed.cid, kCid);
  EXPECT_EQ(parsed.sourceName, "kx");
  EXPECT_EQ(parsed.page, 1);
  EXPECT_EQ(parsed.lastPage, 2);
  EXPECT_EQ(parsed.universes, (std::vector<std::uint16_t>{1, 64214}));
}

// Each case pairs a universe count with the expected universes on each page; 0 universes still
// give one empty page.
TEST(E131Discovery, PagesHoldAtMost512UniversesSortedOnce) {
  struct Case {
    std::size_t universes;
    std::vector<std::size_t> perPage;
  };
  for (const Case& c :
       {Case{0, {0}}, Case{512, {512}}, Case{513, {512, 1}}, Case{1025, {512, 512, 1}}}) {
    // Descending and each twice: the pages list them ascending, once.
    std::vector<std::uint16_t> universes;
    // For 0 universes the loop never runs, and u >= 1 ends it without wrapping the unsigned
    // counter.
    for (std::size_t u = c.universes; u >= 1; --u) {
      universes.push_back(static_cast<std::uint16_t>(u));
      universes.push_back(static_cast<std::uint16_t>(u));
    }
    const auto pages = BuildE131DiscoveryPages(kCid, "kx", universes);
    ASSERT_EQ(pages.size(), c.perPage.size()) << c.universes;
    // next continues across pages, so each page must take up exactly where the previous one ended,
    // with no gap or repeat.
    std::uint16_t next = 1;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      E131Discovery parsed;
      ASSERT_EQ(ParseE131Discovery(pages[p], parsed), E131DiscoveryRefusal::kNone);
      EXPECT_EQ(parsed.page, p);
      EXPECT_EQ(parsed.lastPage, pages.size() - 1);
      ASSERT_EQ(parsed.universes.size(), c.perPage[p]) << c.universes << " page " << p;
      for (const std::uint16_t u : parsed.universes) EXPECT_EQ(u, next++);
    }
  }
  // A full page is the largest E1.31 packet: its length fields still fit.
  std::vector<std::uint16_t> many(512);
  std::iota(many.begin(), many.end(), 1);
  EXPECT_EQ(Build(many).size(), kE131DiscoveryMaxPacketSize);
  EXPECT_EQ(E131PacketKind(Build(many)), E131Kind::kDiscovery);
}

TEST(E131Discovery, BuildRefusesWhatIsNoPage) {
  // The buffer is large enough, so the first two throws come from the fields: 513 universes, then
  // a descending list. The last buffer is one byte too small for two universes.
  Packet out(kE131DiscoveryMaxPacketSize + 4);
  E131Discovery fields;
  fields.universes = std::vector<std::uint16_t>(513, 1);
  EXPECT_THROW(BuildE131Discovery(fields, out), std::invalid_argument);
  fields.universes = {3, 2};
  EXPECT_THROW(BuildE131Discovery(fields, out), std::invalid_argument);
  fields.universes = {1, 2};
  Packet small(kE131DiscoveryHeaderSize + 3);
  EXPECT_THROW(BuildE131Discovery(fields, small), std::invalid_argument);
}

TEST(E131Discovery, ParserRefusesEveryBrokenField) {
  struct Case {
    const char* what;
    std::function<void(Packet&)> change;
    E131DiscoveryRefusal refusal;
  };
  // Lengths kept consistent where the case is about another field.
  auto relength = [](Packet& p) {
    for (const std::size_t at : {16, 38, 112}) {
      const std::size_t length = p.size() - at;
      p[at] = static_cast<std::uint8_t>(0x70 | length >> 8);
      p[at + 1] = static_cast<std::uint8_t>(length);
    }
  };
  // Root-layer faults, including a root length that does not match, are refused as not discovery.
  // Cutting to 118 bytes drops the page bytes, and a change of universe bytes 120 and 121 from
  // 0x0001 to 0x0009 puts 9 before 7.
  const std::vector<Case> cases = {
      {"data packet", [](Packet& p) { p[21] = 0x04; }, E131DiscoveryRefusal::kNotDiscovery},
      {"synchronisation", [](Packet& p) { p[43] = 0x01; }, E131DiscoveryRefusal::kNotDiscovery},
      {"root length", [](Packet& p) { p[17] += 2; }, E131DiscoveryRefusal::kNotDiscovery},
      {"cut before the list", [&](Packet& p) { p.resize(118), relength(p); },
       E131DiscoveryRefusal::kLength},
      {"odd list", [&](Packet& p) { p.push_back(0), relength(p); }, E131DiscoveryRefusal::kLength},
      {"framing length", [](Packet& p) { p[39] -= 2; }, E131DiscoveryRefusal::kFramingLayer},
      {"framing flags", [](Packet& p) { p[38] = 0x60; }, E131DiscoveryRefusal::kFramingLayer},
      {"name without NUL",
       [](Packet& p) { std::fill(p.begin() + 44, p.begin() + 108, std::uint8_t{'n'}); },
       E131DiscoveryRefusal::kSourceName},
      {"discovery length", [](Packet& p) { p[113] += 2; }, E131DiscoveryRefusal::kDiscoveryLayer},
      {"discovery vector", [](Packet& p) { p[117] = 0x02; }, E131DiscoveryRefusal::kDiscoveryLayer},
      {"page after the last", [](Packet& p) { p[118] = 3; }, E131DiscoveryRefusal::kPage},
      {"descending", [](Packet& p) { p[121] = 0x09; }, E131DiscoveryRefusal::kOrder},
  };
  for (const Case& c : cases) {
    // Each case starts from page 1 of 0..2 with universes 1 and 7.
    Packet packet = Build({1, 7}, 1, 2);
    c.change(packet);
    E131Discovery parsed;
    EXPECT_EQ(ParseE131Discovery(packet, parsed), c.refusal) << c.what;
  }
  // 513 universes: longer than any E1.31 packet.
  Packet tooLong = Build(std::vector<std::uint16_t>(512, 1));
  // The two bytes make 513 universes, and even with consistent lengths the packet is refused as
  // not discovery rather than for length.
  tooLong.push_back(0);
  tooLong.push_back(1);
  relength(tooLong);
  E131Discovery parsed;
  EXPECT_EQ(ParseE131Discovery(tooLong, parsed), E131DiscoveryRefusal::kNotDiscovery);
  // The same universe twice is no fault: the list is still ascending.
  EXPECT_EQ(ParseE131Discovery(Build({4, 4, 5}), parsed), E131DiscoveryRefusal::kNone);
}

}  // namespace
}  // namespace kepdmx33
