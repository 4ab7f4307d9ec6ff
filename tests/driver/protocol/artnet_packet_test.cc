// Art-Net packets byte for byte, and what the parsers refuse.
#include "protocol/artnet_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kepdmx33 {
namespace {

using Packet = std::vector<std::uint8_t>;

// Builds into a buffer one byte longer than any ArtDmx and filled with 0xEE, then cuts it to the
// size BuildArtDmx returns, so a byte the builder skipped inside that size shows as 0xEE. The
// default address 0x1234 & 0x7FFF stays 0x1234, a valid 15-bit port-address.
Packet BuildDmx(const Packet& slots, std::uint16_t portAddress = 0x1234 & 0x7FFF,
                std::uint8_t sequence = 9) {
  ArtDmx fields;
  fields.sequence = sequence;
  fields.physical = 1;
  fields.portAddress = portAddress;
  fields.slots = slots;
  Packet packet(kArtDmxMaxPacketSize + 1, 0xEE);
  packet.resize(BuildArtDmx(fields, packet));
  return packet;
}

// Port-address 0x1234 splits into SubUni 0x34 and Net 0x12, and four slots give the length field
// 0, 4.
TEST(ArtNetPacket, ArtDmxByteForByte) {
  // clang-format off
  const Packet expected = {'A', 'r', 't', '-', 'N', 'e', 't', 0,  // id
                           0x00, 0x50,                            // OpCode, low byte first
                           0, 14,                                 // version
                           9, 1,                                  // sequence, physical
                           0x34, 0x12,                            // SubUni, Net
                           0, 4,                                  // length, high byte first
                           10, 20, 30, 40};
  // clang-format on
  EXPECT_EQ(BuildDmx({10, 20, 30, 40}), expected);
}

// An odd slot count is rounded up to the next even length with one zero byte after it, and zero
// slots still give length 2; for example 3 slots give length 4 and a last byte of 0.
TEST(ArtNetPacket, ArtDmxLengthIsEvenAndAtLeastTwo) {
  struct Case {
    std::size_t slots, length;
  };
  for (const Case& c :
       {Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{511, 512}, Case{512, 512}, Case{0, 2}}) {
    const Packet packet = BuildDmx(Packet(c.slots, 7));
    ASSERT_EQ(packet.size(), kArtDmxHeaderSize + c.length) << c.slots;
    // The length field sits at bytes 16 and 17, high byte first.
    EXPECT_EQ(packet[16] << 8 | packet[17], static_cast<int>(c.length)) << c.slots;
    // The last byte is the slot value 7 only when no pad byte was added.
    EXPECT_EQ(packet.back(), c.slots == c.length ? 7 : 0) << c.slots << ": padded with 0";
  }
  // The buffer is large enough, so the throw can come only from port-address 0x8000, which needs a
  // sixteenth bit.
  Packet out(kArtDmxMaxPacketSize + 10);
  ArtDmx fields;
  fields.portAddress = 0x8000;
  EXPECT_THROW(BuildArtDmx(fields, out), std::invalid_argument);
}

// Slot values i + 5 wrap past 255 over the 512 slots, 0x7FFF is the highest 15-bit port-address,
// and sequence 200 uses the upper half of a byte.
TEST(ArtNetPacket, ParsesWhatWasBuilt) {
  Packet slots(512);
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<std::uint8_t>(i + 5);
  const Packet packet = BuildDmx(slots, 0x7FFF, 200);
  ArtDmx parsed;
  ASSERT_EQ(ParseArtDmx(packet, parsed), ArtNetRefusal::kNone);
  EXPECT_EQ(parsed.sequence, 200);
  EXPECT_EQ(parsed.physical, 1);
  EXPECT_EQ(parsed.portAddress, 0x7FFF);
  EXPECT_TRUE(std::ranges::equal(parsed.slots, slots));
  // ArtNetOpCode reads the OpCode without a full parse.
  EXPECT_EQ(ArtNetOpCode(packet), kOpDmx);
}

// Each case spoils a valid 22-byte packet with four slots in one way. Length and data-length
// cases: "a byte less" leaves 3 data bytes for a length of 4; "length 0, padded" shows that length
// 0 is refused even with bytes after it; "length 514" exceeds 512 slots; and 18 + 511 = 529 bytes
// is one byte short of a 512-slot packet.
TEST(ArtNetPacket, ArtDmxRefusesEveryFieldAndLengthOutOfPlace) {
  struct Case {
    const char* what;
    std::function<void(Packet&)> spoil;
    ArtNetRefusal refusal;
  };
  // Swapping bytes 8 and 9 turns the low-byte-first OpCode 0x5000 into 0x0050, so the byte order
  // is checked. Net byte 0x80 sets bit 15 of the port-address.
  const std::vector<Case> cases = {
      {"empty", [](Packet& p) { p.clear(); }, ArtNetRefusal::kLength},
      {"id only", [](Packet& p) { p.resize(8); }, ArtNetRefusal::kLength},
      {"header cut", [](Packet& p) { p.resize(17); }, ArtNetRefusal::kLength},
      {"a byte less", [](Packet& p) { p.pop_back(); }, ArtNetRefusal::kLength},
      {"id", [](Packet& p) { p[7] = ' '; }, ArtNetRefusal::kIdentifier},
      {"OpCode", [](Packet& p) { p[9] = 0x51; }, ArtNetRefusal::kOpCode},
      {"OpCode byte order", [](Packet& p) { p[8] = 0x50, p[9] = 0x00; }, ArtNetRefusal::kOpCode},
      {"version 13", [](Packet& p) { p[11] = 13; }, ArtNetRefusal::kVersion},
      {"Net 128", [](Packet& p) { p[15] = 0x80; }, ArtNetRefusal::kPortAddress},
      {"length 0", [](Packet& p) { p[17] = 0, p.resize(18); }, ArtNetRefusal::kDataLength},
      {"length 0, padded", [](Packet& p) { p[17] = 0; }, ArtNetRefusal::kDataLength},
      {"length 514", [](Packet& p) { p[16] = 2, p[17] = 2, p.resize(18 + 514); },
       ArtNetRefusal::kDataLength},
      {"length beyond packet", [](Packet& p) { p[17] = 6; }, ArtNetRefusal::kLength},
      {"odd length beyond packet", [](Packet& p) { p[17] = 5; }, ArtNetRefusal::kLength},
      {"length 512, packet of 529", [](Packet& p) { p[16] = 2, p[17] = 0, p.resize(18 + 511); },
       ArtNetRefusal::kLength},
  };
  for (const Case& c : cases) {
    Packet packet = BuildDmx({1, 2, 3, 4});
    c.spoil(packet);
    ArtDmx parsed;
    // The built packet has address 0x1234, so if a refused parse wrote anything into parsed, the
    // sentinel 77 would change.
    parsed.portAddress = 77;
    EXPECT_EQ(ParseArtDmx(packet, parsed), c.refusal) << c.what;
    EXPECT_EQ(parsed.portAddress, 77) << c.what << ": a refused packet leaves out untouched";
  }
  // A newer protocol version is still read.
  Packet newer = BuildDmx({1, 2});
  // Version 15 is above 14 and is accepted, while 13 is refused.
  newer[11] = 15;
  ArtDmx parsed;
  EXPECT_EQ(ParseArtDmx(newer, parsed), ArtNetRefusal::kNone);
}

// What controllers send besides the even, exact packets this library builds:
// odd lengths, and datagrams padded after the data. The length field bounds
// the slots; the padding is never read as levels.
TEST(ArtNetPacket, ArtDmxTakesOddLengthsAndPadding) {
  struct Case {
    const char* what;
    std::size_t dataLength;
    // dataLength is written into the length field, and datagram is the size the packet is cut or
    // padded to.
    std::size_t datagram;  // bytes in all
  };
  for (const Case& c :
       {Case{"one slot", 1, 19}, Case{"three slots", 3, 21}, Case{"odd, padded to even", 3, 22},
        Case{"even, padded", 4, 40}, Case{"odd, padded to 530", 511, 530},
        Case{"one slot padded to 530", 1, 530}, Case{"512 slots and a byte more", 512, 531}}) {
    // The parser receives a 512-slot packet of 530 bytes, which is cut down to each datagram size.
    // Only the 531-byte case grows it, by one 0xEE byte that follows the full 512 slots.
    Packet packet = BuildDmx(Packet(512, 0));
    packet[16] = static_cast<std::uint8_t>(c.dataLength >> 8);
    packet[17] = static_cast<std::uint8_t>(c.dataLength);
    packet.resize(c.datagram, 0xEE);  // padding that must not show as levels
    // Slot n holds n, so the last slot equals dataLength cast to a byte. Both sides wrap alike;
    // for example, 512 becomes 0.
    for (std::size_t i = 0; i < c.dataLength; ++i)
      packet[18 + i] = static_cast<std::uint8_t>(i + 1);
    ArtDmx parsed;
    ASSERT_EQ(ParseArtDmx(packet, parsed), ArtNetRefusal::kNone) << c.what;
    ASSERT_EQ(parsed.slots.size(), c.dataLength) << c.what;
    // The parsed slots point into the packet's own bytes at offset 18, so they stay valid only
    // while the packet does.
    EXPECT_EQ(parsed.slots.data(), packet.data() + 18) << c.what;
    EXPECT_EQ(parsed.slots.back(), static_cast<std::uint8_t>(c.dataLength)) << c.what;
  }
}

TEST(ArtNetPacket, ArtPollOfEitherSizeAndItsRefusals) {
  // A 14-byte ArtPoll contains the id, OpCode 0x2000 low byte first, version 14, flags 0x06 and
  // diagPriority 0x10; a 22-byte ArtPoll with later fields is also accepted.
  Packet poll = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0, 14, 0x06, 0x10};
  ArtPoll parsed;
  ASSERT_EQ(ParseArtPoll(poll, parsed), ArtNetRefusal::kNone);
  EXPECT_EQ(parsed.flags, 0x06);
  EXPECT_EQ(parsed.diagPriority, 0x10);
  poll.resize(22, 0);  // with the later fields
  EXPECT_EQ(ParseArtPoll(poll, parsed), ArtNetRefusal::kNone);
  // Thirteen bytes cut off the diagPriority byte.
  EXPECT_EQ(ParseArtPoll(Packet(poll.begin(), poll.begin() + 13), parsed), ArtNetRefusal::kLength);
  Packet old = poll;
  old[11] = 13;
  EXPECT_EQ(ParseArtPoll(old, parsed), ArtNetRefusal::kVersion);
  // An ArtDmx packet is well formed but has the wrong OpCode.
  EXPECT_EQ(ParseArtPoll(BuildDmx({1, 2}), parsed), ArtNetRefusal::kOpCode);
  // Nine bytes hold only the first OpCode byte at offset 8, so no OpCode can be read.
  EXPECT_EQ(ArtNetOpCode(Packet(poll.begin(), poll.begin() + 9)), std::nullopt);
}

TEST(ArtNetPacket, ArtPollReplyNamesOnePortThatTakesLevels) {
  ArtPollReplyFields fields;
  fields.address = *ParseIpv4("127.0.0.2");
  fields.portAddress = 0x0123;  // Net 1, Sub-Net 2, universe 3
  fields.bindIndex = 2;
  fields.receiving = true;
  // The 29-character name is cut to 17 characters plus a NUL inside its 18 bytes.
  fields.shortName = "a short name that is too long";
  fields.longName = "long";
  fields.version = 0x000F;
  fields.replyCount = 42;
  fields.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The 300-byte buffer filled with 0xEE shows any write past the reply's fixed size.
  Packet reply(300, 0xEE);
  ASSERT_EQ(BuildArtPollReply(fields, reply), kArtPollReplySize);
  EXPECT_EQ(reply[kArtPollReplySize], 0xEE) << "nothing written past 239 bytes";
  reply.resize(kArtPollReplySize);
  auto at = [&](std::size_t begin, std::size_t size) {
    return Packet(reply.begin() + begin, reply.begin() + begin + size);
  };
  // Reads a NUL-terminated string starting at the given offset.
  auto text = [&](std::size_t begin) {
    return std::string(reinterpret_cast<const char*>(&reply[begin]));
  };
  const Packet head = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x21, 127, 0, 0, 2, 0x36, 0x19};
  EXPECT_EQ(at(0, 16), head);                  // id, OpCode, IP, port 6454 low byte first
  EXPECT_EQ(at(16, 2), (Packet{0, 15}));       // VersInfo, high byte first
  EXPECT_EQ(reply[18], 0x01);                  // NetSwitch
  EXPECT_EQ(reply[19], 0x02);                  // SubSwitch
  EXPECT_EQ(at(20, 2), (Packet{0x00, 0xFF}));  // OEM: unknown, high byte first
  EXPECT_EQ(reply[22], 0);                     // UBEA
  EXPECT_EQ(reply[23], 0xD0);                  // Status1: indicators normal, addresses set locally
  EXPECT_EQ(at(24, 2), (Packet{0xF0, 0x7F}));  // ESTA code, low byte first
  EXPECT_EQ(text(26), "a short name that");
  EXPECT_EQ(reply[43], 0);  // the short name ends within its 18 bytes
  EXPECT_EQ(text(44), "long");
  // replyCount 42 appears as four zero-padded digits in brackets.
  EXPECT_EQ(text(108), "#0001 [0042] kepdmx ok");  // NodeReport
  EXPECT_EQ(at(172, 2), (Packet{0, 1}));           // NumPorts
  EXPECT_EQ(at(174, 4), (Packet{0x80, 0, 0, 0}));  // outputs DMX512 taken from the network
  EXPECT_EQ(at(178, 4), (Packet{0, 0, 0, 0}));     // GoodInput: no input port
  EXPECT_EQ(at(182, 4), (Packet{0x80, 0, 0, 0}));  // GoodOutputA: data being output
  EXPECT_EQ(at(186, 4), (Packet{0, 0, 0, 0}));     // SwIn
  EXPECT_EQ(at(190, 4), (Packet{0x03, 0, 0, 0}));  // SwOut: the port-address's low four bits
  EXPECT_EQ(reply[200], 0x00);                     // Style: StNode
  EXPECT_EQ(at(201, 6), (Packet{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));  // MAC
  EXPECT_EQ(at(207, 4), (Packet{127, 0, 0, 2}));                        // BindIp
  EXPECT_EQ(reply[211], 2);                                             // BindIndex
  EXPECT_EQ(reply[212], 0x08);                     // Status2: 15-bit port-addresses
  EXPECT_EQ(at(213, 4), (Packet{0xC0, 0, 0, 0}));  // GoodOutputB: no RDM, continuous
  EXPECT_EQ(reply[217], 0x00);                     // Status3: hold the last levels
  EXPECT_EQ(at(218, 21), Packet(21, 0));           // responder UID and filler
  EXPECT_EQ(at(194, 6), Packet(6, 0));             // sACN priority, macros, remote, spare
}

// GoodOutputA at byte 182 is 0x80 while receiving. Merging adds 0x08, and LTP adds 0x02 only while
// merging, so receiving with LTP but no merge still gives 0x80.
TEST(ArtNetPacket, ArtPollReplyStatesAndItsNodeReport) {
  struct Case {
    bool receiving, merging, ltp;
    std::uint8_t good;
  };
  for (const Case& c : {Case{false, false, false, 0x00}, Case{true, false, true, 0x80},
                        Case{true, true, false, 0x88}, Case{true, true, true, 0x8A}}) {
    ArtPollReplyFields fields;
    fields.receiving = c.receiving;
    fields.merging = c.merging;
    fields.mergeLtp = c.ltp;
    Packet reply(kArtPollReplySize);
    BuildArtPollReply(fields, reply);
    EXPECT_EQ(reply[182], c.good) << c.receiving << c.merging << c.ltp;
  }
  // The counter keeps to four digits; a long text is cut to end within the 64 bytes.
  ArtPollReplyFields fields;
  // 10003 appears as 0003 because only the last four decimal digits are kept.
  fields.replyCount = 10003;
  const std::string longReport(80, 'x');
  fields.report = longReport;
  Packet reply(kArtPollReplySize, 0xEE);
  BuildArtPollReply(fields, reply);
  const std::string report(reinterpret_cast<const char*>(&reply[108]));
  // The 13-character prefix plus 50 characters of x make 63 characters, and the NUL at byte 171
  // closes the 64 bytes from offset 108.
  EXPECT_EQ(report, "#0001 [0003] " + std::string(63 - 13, 'x'));
  EXPECT_EQ(reply[171], 0);
  EXPECT_EQ(reply[172], 0) << "NumPorts untouched by the report";

  // The reply is refused for a port-address with bit 15 set and for a buffer one byte smaller than
  // the reply.
  fields.portAddress = 0x8000;
  EXPECT_THROW(BuildArtPollReply(fields, reply), std::invalid_argument);
  fields.portAddress = 0;
  Packet small(kArtPollReplySize - 1);
  EXPECT_THROW(BuildArtPollReply(fields, small), std::invalid_argument);
}

}  // namespace
}  // namespace kepdmx33

namespace kepdmx33 {
namespace {

// An ArtSync is 14 bytes: id, OpCode 0x5200 low byte first, version 14 and two zero aux bytes.
TEST(ArtNetPacket, ArtSyncByteForByteAndItsRefusals) {
  const Packet expected = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x52, 0, 14, 0, 0};
  Packet packet(kArtSyncSize + 1, 0xEE);
  packet.resize(BuildArtSync(packet));
  EXPECT_EQ(packet, expected);
  EXPECT_EQ(ArtNetOpCode(packet), kOpSync);
  EXPECT_EQ(ParseArtSync(packet), ArtNetRefusal::kNone);
  // A 13-byte span cannot hold the 14 bytes, so the builder throws.
  EXPECT_THROW(BuildArtSync(std::span(packet).first(13)), std::invalid_argument);

  struct Case {
    const char* what;
    std::function<void(Packet&)> spoil;
    ArtNetRefusal refusal;
  };
  // Extra trailing bytes and nonzero aux bytes are both accepted; only length, id, OpCode and
  // version are checked.
  const std::vector<Case> cases = {
      {"cut", [](Packet& p) { p.resize(13); }, ArtNetRefusal::kLength},
      {"longer", [](Packet& p) { p.push_back(0); }, ArtNetRefusal::kNone},
      {"identifier", [](Packet& p) { p[6] = 'T'; }, ArtNetRefusal::kIdentifier},
      {"ArtDmx OpCode", [](Packet& p) { p[9] = 0x50; }, ArtNetRefusal::kOpCode},
      {"version 13", [](Packet& p) { p[11] = 13; }, ArtNetRefusal::kVersion},
      {"aux bytes", [](Packet& p) { p[12] = 1, p[13] = 2; }, ArtNetRefusal::kNone},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy of the exact 14 bytes.
    Packet spoilt = expected;
    c.spoil(spoilt);
    EXPECT_EQ(ParseArtSync(spoilt), c.refusal) << c.what;
  }
}

}  // namespace
}  // namespace kepdmx33
