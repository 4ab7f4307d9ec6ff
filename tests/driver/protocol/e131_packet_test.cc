// E1.31 data packets byte for byte, and what the parser refuses.
#include "protocol/e131_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace kepdmx33 {
namespace {

// Bytes 0 to 15 in order, so a CID written in the wrong place or order shows up at once in the
// byte-for-byte comparisons.
constexpr Cid kCid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Fixes every field except the slots, sequence and options, so each test varies only what it is
// about; the returned vector holds exactly the bytes BuildE131Data reports writing.
std::vector<std::uint8_t> Build(const std::vector<std::uint8_t>& slots, std::uint8_t sequence = 7,
                                std::uint8_t options = 0) {
  E131Data fields;
  fields.cid = kCid;
  fields.sourceName = "kx";
  fields.priority = 150;
  fields.sequence = sequence;
  fields.options = options;
  fields.universe = 0x1234;
  fields.startCode = 0;
  fields.slots = slots;
  // The buffer is one byte larger than the largest packet and is filled with 0xEE. A build that
  // skips a byte inside its reported length leaves 0xEE in the comparison, and the resize on this
  // line drops everything past that length.
  std::vector<std::uint8_t> packet(kE131MaxPacketSize + 1, 0xEE);
  packet.resize(BuildE131Data(fields, packet));
  return packet;
}

// Three slots make 126 + 3 = 129 bytes. Each layer's length counts from that layer's own start,
// with 0x7 in the top four bits: the root layer at 16 gives 113 = 0x71, the framing layer at 38
// gives 91 = 0x5B and the DMP layer at 115 gives 14 = 0x0E.
TEST(E131Packet, ThreeSlotsByteForByte) {
  // clang-format off
  std::vector<std::uint8_t> expected = {
      0x00, 0x10, 0x00, 0x00,                                            // preamble, postamble
      'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0,              // identifier
      0x70, 0x71, 0x00, 0x00, 0x00, 0x04,                                // root: 129 - 16, data
      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,              // CID
      0x70, 0x5B, 0x00, 0x00, 0x00, 0x02,                                // framing: 129 - 38
      'k', 'x'};
  // The source name field runs from byte 44 up to 108, 64 bytes, and "kx" fills only its first
  // two.
  expected.resize(108, 0);                      // the rest of the source name
  // Priority 150, a two-byte sync address of 0, sequence 7, options 0 and universe 0x1234 high
  // byte first fill bytes 108 to 114.
  for (std::uint8_t b : {150, 0, 0, 7, 0, 0x12, 0x34}) expected.push_back(b);
  // After the DMP flags and length come vector 0x02, address and data type 0xA1, first property
  // address 0, address increment 1, property count 4 and start code 0.
  for (std::uint8_t b : {0x70, 0x0E, 0x02, 0xA1, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00}) {
    expected.push_back(b);                      // DMP: 129 - 115, count 1 + 3, start code
  }
  for (std::uint8_t b : {1, 2, 3}) expected.push_back(b);
  // clang-format on
  EXPECT_EQ(Build({1, 2, 3}), expected);
}

// Lengths wider than eight bits spill into the low nibble of the flags byte. For example, 512
// slots make 638 bytes, so the root length 622 = 0x26E is written 0x72 0x6E, and the property
// count 513 is written 0x02 0x01.
TEST(E131Packet, LengthFieldsFollowTheSlotCount) {
  struct Case {
    std::size_t slots;
    // Packet bytes 16-17, 38-39 and 115-116, then the property count at 123-124.
    std::array<std::uint8_t, 8> fields;  // root, framing, DMP flags and length; count
  };
  for (const Case& c : {Case{512, {0x72, 0x6E, 0x72, 0x58, 0x72, 0x0B, 0x02, 0x01}},
                        Case{1, {0x70, 0x6F, 0x70, 0x59, 0x70, 0x0C, 0x00, 0x02}},
                        Case{0, {0x70, 0x6E, 0x70, 0x58, 0x70, 0x0B, 0x00, 0x01}}}) {
    const auto packet = Build(std::vector<std::uint8_t>(c.slots, 9));
    // The reported length must equal the 126-byte header plus the slots, with no slots as well.
    ASSERT_EQ(packet.size(), kE131HeaderSize + c.slots);
    const std::array<std::uint8_t, 8> fields = {packet[16],  packet[17],  packet[38],  packet[39],
                                                packet[115], packet[116], packet[123], packet[124]};
    EXPECT_EQ(fields, c.fields) << c.slots << " slots";
  }
}

// The first call gives out room to spare, so only the fields can be refused. The second has three
// slots, which need 129 bytes, but a buffer of only 128.
TEST(E131Packet, BuildRefusesWhatDoesNotFit) {
  std::vector<std::uint8_t> out(kE131MaxPacketSize + 10);
  E131Data fields;
  const std::vector<std::uint8_t> tooMany(513);
  fields.slots = tooMany;
  EXPECT_THROW(BuildE131Data(fields, out), std::invalid_argument);
  const std::vector<std::uint8_t> three(3);
  fields.slots = three;
  EXPECT_THROW(BuildE131Data(fields, std::span(out).first(128)), std::invalid_argument);
}

// Fields are set at the largest values the parser accepts (priority 200, sync address and universe
// 63999, sequence 255) together with a nonzero start code, so the round trip also checks the top
// of each range.
TEST(E131Packet, ParsesWhatWasBuilt) {
  const std::string longName(70, 'n');  // kept to 63 bytes
  std::vector<std::uint8_t> slots(512);
  // Values i * 3 wrap at 256, so neighbouring slots always differ and a shifted or reordered block
  // is caught.
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<std::uint8_t>(i * 3);
  E131Data fields;
  fields.cid = kCid;
  fields.sourceName = longName;
  fields.priority = 200;
  fields.syncAddress = 63999;
  fields.sequence = 255;
  fields.options = kE131StreamTerminated;
  fields.universe = 63999;
  fields.startCode = 0xDD;
  fields.slots = slots;
  // 512 slots fill a buffer of exactly the largest packet size, so the returned length needs no
  // resize here.
  std::vector<std::uint8_t> packet(kE131MaxPacketSize);
  BuildE131Data(fields, packet);

  E131Data parsed;
  ASSERT_EQ(ParseE131Data(packet, parsed), E131Refusal::kNone);
  EXPECT_EQ(parsed.cid, kCid);
  // The 64-byte field must hold a terminator, as the refusal of an unterminated name shows, so at
  // most 63 bytes of the name survive.
  EXPECT_EQ(parsed.sourceName, std::string(63, 'n'));
  EXPECT_EQ(parsed.priority, 200);
  EXPECT_EQ(parsed.syncAddress, 63999);
  EXPECT_EQ(parsed.sequence, 255);
  EXPECT_EQ(parsed.options, kE131StreamTerminated);
  EXPECT_EQ(parsed.universe, 63999);
  EXPECT_EQ(parsed.startCode, 0xDD);
  EXPECT_TRUE(std::ranges::equal(parsed.slots, slots));

  // The same parsed object is reused, so this also checks that a new parse replaces the 512 old
  // slots instead of keeping them.
  const auto empty = Build({});
  ASSERT_EQ(ParseE131Data(empty, parsed), E131Refusal::kNone);  // a start code alone
  EXPECT_TRUE(parsed.slots.empty());
}

// Each case spoils one byte or the length of a valid three-slot packet. The refusal that comes
// back shows the order of checks: a length outside 126 to 638 gives kLength first, while a length
// in range that disagrees with the root length field gives kRootLayer.
TEST(E131Packet, RefusesEveryFieldAndLengthOutOfPlace) {
  using Packet = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    std::function<void(Packet&)> spoil;
    E131Refusal refusal;
  };
  // A root vector that is well formed but not data gives kNotData, not kRootLayer, so another kind
  // of packet is told apart from a broken one.
  const std::vector<Case> cases = {
      {"header cut", [](Packet& p) { p.resize(125); }, E131Refusal::kLength},
      {"empty", [](Packet& p) { p.clear(); }, E131Refusal::kLength},
      {"513 slots", [](Packet& p) { p.resize(kE131MaxPacketSize + 1); }, E131Refusal::kLength},
      {"a byte more", [](Packet& p) { p.push_back(0); }, E131Refusal::kRootLayer},
      {"a slot less", [](Packet& p) { p.pop_back(); }, E131Refusal::kRootLayer},
      {"preamble size", [](Packet& p) { p[1] = 0x11; }, E131Refusal::kPreamble},
      {"postamble size", [](Packet& p) { p[3] = 1; }, E131Refusal::kPreamble},
      {"identifier", [](Packet& p) { p[9] = '8'; }, E131Refusal::kPreamble},
      {"identifier padding", [](Packet& p) { p[15] = 1; }, E131Refusal::kPreamble},
      {"root flags", [](Packet& p) { p[16] = 0x60; }, E131Refusal::kRootLayer},
      {"root length", [](Packet& p) { p[17] += 1; }, E131Refusal::kRootLayer},
      {"root vector extended", [](Packet& p) { p[21] = 0x08; }, E131Refusal::kNotData},
      {"root vector high", [](Packet& p) { p[18] = 1; }, E131Refusal::kNotData},
      {"framing flags", [](Packet& p) { p[38] = 0xF0; }, E131Refusal::kFramingLayer},
      {"framing length", [](Packet& p) { p[39] -= 1; }, E131Refusal::kFramingLayer},
      {"framing vector", [](Packet& p) { p[43] = 0x01; }, E131Refusal::kFramingLayer},
      {"source name unterminated",
       [](Packet& p) { std::fill(p.begin() + 44, p.begin() + 108, 'a'); },
       E131Refusal::kSourceName},
      {"priority 201", [](Packet& p) { p[108] = 201; }, E131Refusal::kPriority},
      {"sync address 64000", [](Packet& p) { p[109] = 0xFA, p[110] = 0x00; },
       E131Refusal::kSyncAddress},
      {"universe 0", [](Packet& p) { p[113] = 0, p[114] = 0; }, E131Refusal::kUniverse},
      {"universe 64000", [](Packet& p) { p[113] = 0xFA, p[114] = 0x00; }, E131Refusal::kUniverse},
      {"DMP flags", [](Packet& p) { p[115] = 0x50; }, E131Refusal::kDmpLayer},
      {"DMP length", [](Packet& p) { p[116] += 2; }, E131Refusal::kDmpLayer},
      {"DMP vector", [](Packet& p) { p[117] = 0x01; }, E131Refusal::kDmpLayer},
      {"address and data type", [](Packet& p) { p[118] = 0xA2; }, E131Refusal::kDmpLayer},
      {"first property address", [](Packet& p) { p[120] = 1; }, E131Refusal::kDmpLayer},
      {"address increment", [](Packet& p) { p[122] = 2; }, E131Refusal::kDmpLayer},
      {"property count low", [](Packet& p) { p[124] = 3; }, E131Refusal::kPropertyCount},
      {"property count high", [](Packet& p) { p[123] = 1; }, E131Refusal::kPropertyCount},
  };
  // A fresh packet for each case, so one spoil never hides another.
  for (const Case& c : cases) {
    Packet packet = Build({1, 2, 3});
    c.spoil(packet);
    E131Data parsed;
    // The packet carries universe 0x1234, never 77, so any write to parsed before the refusal
    // shows up.
    parsed.universe = 77;
    EXPECT_EQ(ParseE131Data(packet, parsed), c.refusal) << c.what;
    EXPECT_EQ(parsed.universe, 77) << c.what << ": a refused packet leaves out untouched";
  }
}

// The rule takes next - last modulo 256 as a signed byte: values from -19 to 0 are refused and all
// others pass. So 10 then 247 differs by 237, that is -19, and is refused; 10 then 246 is -20 and
// passes; 255 then 0 is +1 and passes.
TEST(E131Packet, SequenceRuleRefusesTheNineteenBeforeAndTheSame) {
  struct Case {
    std::uint8_t last, next;
    bool accepted;
  };
  for (const Case& c : {Case{0, 1, true}, Case{255, 0, true}, Case{10, 137, true},
                        Case{10, 138, true},  // 128 ahead counts as behind by 128
                        Case{10, 10, false}, Case{10, 9, false}, Case{10, 247, false},  // -19
                        Case{10, 246, true},                                            // -20
                        Case{0, 237, false}, Case{0, 236, true}, Case{5, 242, false}}) {
    EXPECT_EQ(E131SequenceAccepted(c.last, c.next), c.accepted)
        << int(c.last) << " then " << int(c.next);
  }
}

TEST(E131Packet, MulticastGroupOfAUniverse) {
  // The universe's high and low bytes become the last two octets after 239.255: 0x1234 gives
  // 18.52, and 63999 = 0xF9FF gives 249.255.
  EXPECT_EQ(FormatIpv4(E131Group(1)), "239.255.0.1");
  EXPECT_EQ(FormatIpv4(E131Group(0x1234)), "239.255.18.52");
  EXPECT_EQ(FormatIpv4(E131Group(63999)), "239.255.249.255");
  // The IPv6 group: ff18::83:00:hi:lo, the universe in the last 16 bits.
  EXPECT_EQ(FormatIpv6(E131Group6(1)), "ff18::8300:1");
  EXPECT_EQ(FormatIpv6(E131Group6(0x1234)), "ff18::8300:1234");
  EXPECT_EQ(FormatIpv6(E131Group6(63999)), "ff18::8300:f9ff");
  // The group begins with ff, the IPv6 multicast prefix, so IsMulticast holds.
  EXPECT_TRUE(E131Group6(7).IsMulticast());
}

// The kind comes from the root and framing vectors of a packet whose preamble
// and root length hold; anything else is no E1.31 packet.
TEST(E131Packet, KindFollowsTheVectors) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    E131Kind kind;
  };
  // Sync and discovery share the extended root vector 0x08 and differ only in the framing vector
  // at byte 43. A bad root length or identifier gives kNotE131 whatever the vectors hold, and 43
  // bytes end just before the framing vector's last byte.
  const std::vector<Case> cases = {
      {"data", [](auto&) {}, E131Kind::kData},
      {"synchronisation", [](auto& p) { p[21] = 0x08, p[43] = 0x01; }, E131Kind::kSync},
      {"discovery", [](auto& p) { p[21] = 0x08, p[43] = 0x02; }, E131Kind::kDiscovery},
      {"extended, other framing vector", [](auto& p) { p[21] = 0x08, p[43] = 0x03; },
       E131Kind::kOther},
      {"other root vector", [](auto& p) { p[21] = 0x05; }, E131Kind::kOther},
      {"root length off by one", [](auto& p) { p[17] += 1; }, E131Kind::kNotE131},
      {"identifier", [](auto& p) { p[4] = 'B'; }, E131Kind::kNotE131},
      {"cut inside the framing vector", [](auto& p) { p.resize(43); }, E131Kind::kNotE131},
  };
  for (const Case& c : cases) {
    auto packet = Build({1, 2, 3});
    c.change(packet);
    EXPECT_EQ(E131PacketKind(packet), c.kind) << c.what;
  }
}

}  // namespace
}  // namespace kepdmx33
