// The watch for our CID from other sources, fed as the E1.31 receiving thread
// feeds it: packets of watched universes, ours looped back, and strangers'.
#include "net/cid_watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/net/net_test_support.h"
#include "net/discovery_table.h"
#include "net/network_input.h"
#include "protocol/e131_discovery.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::At;

using Bytes = std::vector<std::uint8_t>;

constexpr Cid kOurs = {0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr Cid kTheirs = {0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Bytes Packet(const Cid& cid, std::uint16_t universe) {
  const Bytes slots(4, 9);
  E131Data data;
  data.cid = cid;
  data.sourceName = "desk";
  data.universe = universe;
  data.slots = slots;
  Bytes packet(kE131MaxPacketSize);
  packet.resize(BuildE131Data(data, packet));
  return packet;
}

class CidWatchTest : public ::testing::Test {
 protected:
  // Our sockets send from port 40000 of 127.0.0.1.
  CidWatch watch{
      kOurs, {7, 8}, [](const Endpoint& from) { return from == At("127.0.0.1", 40000); }};
  test::ManualNetClock clock;
  NetworkInput input{NetProtocol::kE131, {}, clock, nullptr, ArtNetNode{}, &watch};
};

Bytes DiscoveryPage(const Cid& cid, std::vector<std::uint16_t> universes) {
  E131Discovery page;
  page.cid = cid;
  page.sourceName = "twin";
  page.universes = std::move(universes);
  Bytes packet(kE131DiscoveryHeaderSize + 2 * 512);
  packet.resize(BuildE131Discovery(page, packet));
  return packet;
}

TEST_F(CidWatchTest, OurCidFromAnotherSourceIsAConflictUntilItFallsSilent) {
  input.OnDatagram(Packet(kOurs, 7), At("127.0.0.1", 40000));  // our own, looped back
  input.OnDatagram(Packet(kTheirs, 7), At("10.0.0.9", 5568));  // another CID: no matter
  input.OnDatagram(Packet(kOurs, 8), At("127.0.0.1", 40001));  // another port of ours? no
  input.OnDatagram(Packet(kOurs, 7), At("10.0.0.9", 40000));   // our port, another host
  input.OnDatagram(Packet(kOurs, 9), At("10.0.0.9", 5568));    // not a universe we send

  CidConflict seven = watch.Conflict(7, clock.Now());
  EXPECT_TRUE(seven.active);
  ASSERT_TRUE(seven.from);
  EXPECT_EQ(*seven.from, At("10.0.0.9", 40000));
  EXPECT_EQ(seven.packets, 1u);
  EXPECT_EQ(seven.echoes, 1u);
  const CidConflict eight = watch.Conflict(8, clock.Now());
  EXPECT_TRUE(eight.active);
  EXPECT_EQ(*eight.from, At("127.0.0.1", 40001));
  const CidConflict nine = watch.Conflict(9, clock.Now());
  EXPECT_FALSE(nine.active);
  EXPECT_EQ(nine.packets, 0u);
  // The packets of watched universes count as taken; the one of universe 9
  // was for nobody.
  EXPECT_EQ(input.Stats().ignored, 1u);

  clock.Advance(kSourceLossAfter - 1ms);
  EXPECT_TRUE(watch.Conflict(7, clock.Now()).active);
  clock.Advance(1ms);
  seven = watch.Conflict(7, clock.Now());
  EXPECT_FALSE(seven.active);
  EXPECT_EQ(*seven.from, At("10.0.0.9", 40000));  // who it was stays
  EXPECT_EQ(seven.packets, 1u);
}

TEST_F(CidWatchTest, OurOwnPacketsAloneAreNoConflict) {
  for (int i = 0; i < 3; ++i) input.OnDatagram(Packet(kOurs, 7), At("127.0.0.1", 40000));
  const CidConflict seven = watch.Conflict(7, clock.Now());
  EXPECT_FALSE(seven.active);
  EXPECT_FALSE(seven.from);
  EXPECT_EQ(seven.echoes, 3u);
}

// Another source on this machine is heard in its discovery pages, which come
// every kE131DiscoveryInterval: the conflict lasts kDiscoverySourceLossAfter,
// and a data packet heard meanwhile does not cut it short.
TEST_F(CidWatchTest, ADiscoveryPageWithOurCidListingAUniverseWeSendIsAConflict) {
  DiscoveryTable table(kOurs, [](const Endpoint& from) { return from == At("127.0.0.1", 40000); });
  input.ListenForDiscovery(&table);
  input.OnDatagram(DiscoveryPage(kOurs, {7, 8}), At("127.0.0.1", 40000));  // our own
  input.OnDatagram(DiscoveryPage(kTheirs, {7}), At("10.0.0.9", 5568));     // another CID
  EXPECT_FALSE(watch.Conflict(7, clock.Now()).active);
  EXPECT_FALSE(watch.Conflict(8, clock.Now()).active);

  input.OnDatagram(DiscoveryPage(kOurs, {3, 8, 9}), At("127.0.0.1", 40001));
  EXPECT_FALSE(watch.Conflict(7, clock.Now()).active);
  CidConflict eight = watch.Conflict(8, clock.Now());
  EXPECT_TRUE(eight.active);
  EXPECT_EQ(*eight.from, At("127.0.0.1", 40001));
  EXPECT_EQ(eight.packets, 1u);
  EXPECT_EQ(table.packets(), 3u);  // the table lists them all the same

  clock.Advance(1s);
  input.OnDatagram(Packet(kOurs, 8), At("10.0.0.9", 40000));
  clock.Advance(kDiscoverySourceLossAfter - 1s - 1ms);
  eight = watch.Conflict(8, clock.Now());
  EXPECT_TRUE(eight.active);
  EXPECT_EQ(*eight.from, At("10.0.0.9", 40000));  // heard last
  EXPECT_EQ(eight.packets, 2u);
  clock.Advance(1ms);
  EXPECT_FALSE(watch.Conflict(8, clock.Now()).active);
}

}  // namespace
}  // namespace kepdmx33
