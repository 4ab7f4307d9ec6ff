// Universe discovery at the bridge's ports: the announcer with a recording
// sender and a hand-moved clock, and the table of sources fed as the E1.31
// receiving thread feeds it.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "driver/net/net_test_support.h"
#include "net/discovery_announcer.h"
#include "net/discovery_table.h"
#include "net/network_input.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::At;

using Bytes = std::vector<std::uint8_t>;

constexpr Cid kOurs = {0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr Cid kTheirs = {0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<std::uint16_t> Range(std::uint16_t first, std::size_t count) {
  std::vector<std::uint16_t> universes(count);
  std::iota(universes.begin(), universes.end(), first);
  return universes;
}

// What the discovery pages sent list, page by page.
std::vector<std::vector<std::uint16_t>> Listed(const std::vector<test::Datagram>& sent) {
  std::vector<std::vector<std::uint16_t>> pages;
  for (const test::Datagram& d : sent) {
    EXPECT_EQ(d.to, At("239.255.250.214", 5568));
    E131Discovery page;
    EXPECT_EQ(ParseE131Discovery(d.bytes, page), E131DiscoveryRefusal::kNone);
    EXPECT_EQ(page.cid, kOurs);
    EXPECT_EQ(page.sourceName, "rig");
    EXPECT_EQ(page.page, pages.size());
    pages.push_back(page.universes);
  }
  return pages;
}

TEST(DiscoveryAnnouncer, ListsTheUniversesAtOnceAndEveryTenSeconds) {
  test::ManualNetClock clock;
  test::RecordingSender sender;
  DiscoveryAnnouncer announcer({kOurs, "rig"}, {9, 2, 7}, sender);

  EXPECT_EQ(announcer.Poll(clock.Now()), clock.Now() + 10s);
  EXPECT_EQ(Listed(sender.Take()), (std::vector<std::vector<std::uint16_t>>{{2, 7, 9}}));
  clock.Advance(9900ms);
  announcer.Poll(clock.Now());
  EXPECT_TRUE(sender.Take().empty());
  clock.Advance(100ms);
  announcer.Poll(clock.Now());
  EXPECT_EQ(Listed(sender.Take()).size(), 1u);
  // Late by 3 s: the next stays on the 10 s grid.
  clock.Advance(13s);
  EXPECT_EQ(announcer.Poll(clock.Now()), clock.Now() + 7s);
  EXPECT_EQ(sender.Take().size(), 1u);
  EXPECT_EQ(announcer.packetsSent(), 3u);

  // A refused send is not counted.
  sender.refuse = true;
  clock.Advance(7s);
  announcer.Poll(clock.Now());
  EXPECT_EQ(sender.Take().size(), 1u);
  EXPECT_EQ(announcer.packetsSent(), 3u);
}

TEST(DiscoveryAnnouncer, MoreThan512UniversesTakeSeveralPages) {
  test::ManualNetClock clock;
  test::RecordingSender sender;
  DiscoveryAnnouncer announcer({kOurs, "rig"}, Range(1, 513), sender);
  announcer.Poll(clock.Now());
  const auto pages = Listed(sender.Take());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], Range(1, 512));
  EXPECT_EQ(pages[1], Range(513, 1));
  EXPECT_EQ(announcer.packetsSent(), 2u);
}

Bytes Page(const Cid& cid, const char* name, std::vector<std::uint16_t> universes,
           std::uint8_t page = 0, std::uint8_t lastPage = 0) {
  E131Discovery fields;
  fields.cid = cid;
  fields.sourceName = name;
  fields.page = page;
  fields.lastPage = lastPage;
  fields.universes = std::move(universes);
  Bytes packet(kE131DiscoveryMaxPacketSize);
  packet.resize(BuildE131Discovery(fields, packet));
  return packet;
}

class DiscoveryTableTest : public ::testing::Test {
 protected:
  // Our sockets send from port 40000 of 127.0.0.1.
  DiscoveryTable table{kOurs, [](const Endpoint& from) { return from == At("127.0.0.1", 40000); }};
  test::ManualNetClock clock;
  NetworkInput input{NetProtocol::kE131, {}, clock, nullptr};
  const Endpoint desk = At("10.0.0.9", 5568);

  void SetUp() override { input.ListenForDiscovery(&table); }
  std::vector<DiscoveredSource> Sources() { return table.Sources(clock.Now()); }
};

TEST_F(DiscoveryTableTest, ListsSourcesOursFirstAndMarked) {
  input.OnDatagram(Page(kTheirs, "desk", {1, 2, 3}), desk);
  input.OnDatagram(Page(kOurs, "rig", {7}), At("127.0.0.1", 40000));
  // Our CID from another machine: a stranger, listed apart.
  input.OnDatagram(Page(kOurs, "clone", {7}), At("10.0.0.5", 40000));

  const auto sources = Sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_TRUE(sources[0].ours);
  EXPECT_EQ(sources[0].name, "rig");
  EXPECT_EQ(sources[1].name, "clone");
  EXPECT_FALSE(sources[1].ours);
  EXPECT_EQ(sources[2].name, "desk");
  EXPECT_EQ(sources[2].cid, kTheirs);
  EXPECT_EQ(sources[2].from, desk);
  EXPECT_EQ(sources[2].universes, (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_TRUE(sources[2].complete);
  EXPECT_EQ(table.packets(), 3u);
  EXPECT_EQ(input.Stats().malformed, 0u);
}

TEST_F(DiscoveryTableTest, AListCountsOnceEveryPageOfARoundHasCome) {
  input.OnDatagram(Page(kTheirs, "desk", {1, 2}, 0, 2), desk);
  input.OnDatagram(Page(kTheirs, "desk", {5}, 2, 2), desk);
  EXPECT_FALSE(Sources().at(0).complete);
  input.OnDatagram(Page(kTheirs, "desk", {3, 4}, 1, 2), desk);
  EXPECT_EQ(Sources().at(0).universes, (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));

  // The next round loses a page: the last complete list stays, and the
  // round's page does not mix with the next one's.
  clock.Advance(10s);
  input.OnDatagram(Page(kTheirs, "desk", {9}, 0, 1), desk);
  EXPECT_EQ(Sources().at(0).universes.size(), 5u);
  clock.Advance(10s);
  input.OnDatagram(Page(kTheirs, "desk", {8}, 1, 1), desk);
  EXPECT_EQ(Sources().at(0).universes.size(), 5u);
  input.OnDatagram(Page(kTheirs, "desk", {1}, 0, 1), desk);
  EXPECT_EQ(Sources().at(0).universes, (std::vector<std::uint16_t>{1, 8}));
  // A page the round has already starts the next one.
  input.OnDatagram(Page(kTheirs, "desk", {3}, 0, 1), desk);
  input.OnDatagram(Page(kTheirs, "desk", {2}, 0, 1), desk);
  input.OnDatagram(Page(kTheirs, "desk", {4}, 1, 1), desk);
  EXPECT_EQ(Sources().at(0).universes, (std::vector<std::uint16_t>{2, 4}));

  // A list that shrinks to one page replaces the longer one.
  input.OnDatagram(Page(kTheirs, "desk", {}), desk);
  EXPECT_TRUE(Sources().at(0).universes.empty());
  EXPECT_TRUE(Sources().at(0).complete);
}

TEST_F(DiscoveryTableTest, ASilentSourceIsDroppedAfterTwoRoundsMissed) {
  input.OnDatagram(Page(kTheirs, "desk", {1}), desk);
  clock.Advance(24s);
  input.OnDatagram(Page(kOurs, "rig", {7}), At("127.0.0.1", 40000));
  EXPECT_EQ(Sources().size(), 2u);
  clock.Advance(1s);
  ASSERT_EQ(Sources().size(), 1u);
  EXPECT_TRUE(Sources()[0].ours);
  // Heard again, it comes back.
  input.OnDatagram(Page(kTheirs, "desk", {1}), desk);
  EXPECT_EQ(Sources().size(), 2u);
}

TEST_F(DiscoveryTableTest, BrokenPagesAreMalformedAndNothingIsListed) {
  Bytes odd = Page(kTheirs, "desk", {1, 2});
  odd[121] = 9;  // 9, 2: descending
  input.OnDatagram(odd, desk);
  EXPECT_EQ(input.Stats().malformed, 1u);
  EXPECT_TRUE(Sources().empty());
  EXPECT_EQ(table.packets(), 0u);
}

}  // namespace
}  // namespace kepdmx33
