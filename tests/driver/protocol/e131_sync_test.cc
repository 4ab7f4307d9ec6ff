// E1.31 synchronization packets byte for byte, and what the parser refuses.
#include "protocol/e131_sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "protocol/e131_packet.h"

namespace kepdmx33 {
namespace {

// Bytes 0 to 15 in order, so a CID in the wrong place shows in the comparison.
constexpr Cid kCid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Works like the data packet's Build: one spare 0xEE byte past the 49-byte sync packet, cut back
// to the length BuildE131Sync reports. The default address 0x1234 has distinct bytes, so a swapped
// byte order is caught.
std::vector<std::uint8_t> Build(std::uint16_t address = 0x1234, std::uint8_t sequence = 9) {
  std::vector<std::uint8_t> packet(kE131SyncSize + 1, 0xEE);
  packet.resize(BuildE131Sync({kCid, sequence, address}, packet));
  return packet;
}

// A sync packet is 49 bytes: root length 49 - 16 = 33 = 0x21, framing length 49 - 38 = 11 = 0x0B.
// Root vector 0x08 with framing vector 0x01 marks it as synchronization.
TEST(E131Sync, ByteForByte) {
  // clang-format off
  const std::vector<std::uint8_t> expected = {
      0x00, 0x10, 0x00, 0x00,                                // preamble, postamble
      'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0,  // identifier
      0x70, 0x21, 0x00, 0x00, 0x00, 0x08,                    // root: 49 - 16, extended
      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  // CID
      0x70, 0x0B, 0x00, 0x00, 0x00, 0x01,                    // framing: 49 - 38, sync
      9,                                                     // sequence
      0x12, 0x34,                                            // synchronization address
      0x00, 0x00};                                           // reserved
  // clang-format on
  const auto packet = Build();
  EXPECT_EQ(packet, expected);
  // The kind check and the parser must agree on the same bytes.
  EXPECT_EQ(E131PacketKind(packet), E131Kind::kSync);

  E131Sync parsed;
  ASSERT_EQ(ParseE131Sync(packet, parsed), E131SyncRefusal::kNone);
  EXPECT_EQ(parsed.cid, kCid);
  EXPECT_EQ(parsed.sequence, 9);
  EXPECT_EQ(parsed.syncAddress, 0x1234);
}

// A sync address must be a universe from 1 to 63999. Address 63999 returns the full 49 bytes, and
// a 48-byte buffer is one byte short.
TEST(E131Sync, BuildRefusesAddressesOutsideTheUniversesAndSmallBuffers) {
  std::vector<std::uint8_t> out(kE131SyncSize);
  EXPECT_THROW(BuildE131Sync({kCid, 0, 0}, out), std::invalid_argument);
  EXPECT_THROW(BuildE131Sync({kCid, 0, 64000}, out), std::invalid_argument);
  EXPECT_EQ(BuildE131Sync({kCid, 0, 63999}, out), kE131SyncSize);
  EXPECT_THROW(BuildE131Sync({kCid, 0, 1}, std::span(out).first(48)), std::invalid_argument);
}

// A sync packet has only one length, so a byte less, a byte more or a data packet's 126 bytes all
// give kLength before any field is read. A vector of another kind, in either its high or low
// bytes, gives kNotSync rather than a layer error.
TEST(E131Sync, RefusesEveryFieldAndLengthOutOfPlace) {
  using Packet = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    std::function<void(Packet&)> spoil;
    E131SyncRefusal refusal;
  };
  const std::vector<Case> cases = {
      {"empty", [](Packet& p) { p.clear(); }, E131SyncRefusal::kLength},
      {"a byte less", [](Packet& p) { p.pop_back(); }, E131SyncRefusal::kLength},
      {"a byte more", [](Packet& p) { p.push_back(0); }, E131SyncRefusal::kLength},
      {"a data packet's length", [](Packet& p) { p.resize(126); }, E131SyncRefusal::kLength},
      {"preamble size", [](Packet& p) { p[1] = 0x11; }, E131SyncRefusal::kPreamble},
      {"postamble size", [](Packet& p) { p[3] = 1; }, E131SyncRefusal::kPreamble},
      {"identifier", [](Packet& p) { p[4] = 'B'; }, E131SyncRefusal::kPreamble},
      {"identifier padding", [](Packet& p) { p[15] = 1; }, E131SyncRefusal::kPreamble},
      {"root flags", [](Packet& p) { p[16] = 0x60; }, E131SyncRefusal::kRootLayer},
      {"root length", [](Packet& p) { p[17] -= 1; }, E131SyncRefusal::kRootLayer},
      {"root vector data", [](Packet& p) { p[21] = 0x04; }, E131SyncRefusal::kNotSync},
      {"root vector high", [](Packet& p) { p[18] = 1; }, E131SyncRefusal::kNotSync},
      {"framing vector discovery", [](Packet& p) { p[43] = 0x02; }, E131SyncRefusal::kNotSync},
      {"framing vector high", [](Packet& p) { p[40] = 1; }, E131SyncRefusal::kNotSync},
      {"framing flags", [](Packet& p) { p[38] = 0xF0; }, E131SyncRefusal::kFramingLayer},
      {"framing length", [](Packet& p) { p[39] += 1; }, E131SyncRefusal::kFramingLayer},
      {"address 0", [](Packet& p) { p[45] = 0, p[46] = 0; }, E131SyncRefusal::kSyncAddress},
      {"address 64000", [](Packet& p) { p[45] = 0xFA, p[46] = 0x00; },
       E131SyncRefusal::kSyncAddress},
  };
  for (const Case& c : cases) {
    Packet packet = Build();
    c.spoil(packet);
    E131Sync parsed;
    // The built packet carries address 0x1234, never 77, so a partial write before the refusal
    // shows.
    parsed.syncAddress = 77;
    EXPECT_EQ(ParseE131Sync(packet, parsed), c.refusal) << c.what;
    EXPECT_EQ(parsed.syncAddress, 77) << c.what << ": a refused packet leaves out untouched";
  }

  // Byte 47 is the first reserved byte; any value there must still parse.
  Packet reserved = Build();
  reserved[47] = 0xAB;  // reserved bytes are not looked at
  E131Sync parsed;
  EXPECT_EQ(ParseE131Sync(reserved, parsed), E131SyncRefusal::kNone);
}

}  // namespace
}  // namespace kepdmx33
