// The sync packets that follow the outputs' data: one per tick and sync
// universe after the tick's data packets, which name the universe; ArtSync
// after ArtDmx; and the same for data sent at once, from the pacer's side.
#include "net/sync_group.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "driver/net/net_test_support.h"
#include "net/network_output.h"
#include "protocol/artnet_packet.h"
#include "protocol/e131_packet.h"
#include "protocol/e131_sync.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::Datagram;

constexpr Cid kCid = {0xC1, 0xD0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Frame MakeFrame(int universe, std::uint8_t level, std::uint8_t startCode = 0) {
  Frame frame;
  frame.address = 256;
  frame.universe = universe;
  frame.startCode = startCode;
  frame.slotCount = 3;
  frame.slots.fill(level);
  return frame;
}

// What one datagram is, in short: "data 7 sync 7000", "sync 7000 #0", "ArtDmx",
// "ArtSync", each with its destination.
std::string Describe(const Datagram& datagram) {
  std::string what;
  E131Data data;
  E131Sync sync;
  if (ParseE131Data(datagram.bytes, data) == E131Refusal::kNone) {
    what = "data " + std::to_string(data.universe) + " sync " + std::to_string(data.syncAddress);
    if (data.options & kE131ForceSync) what += " forced";
  } else if (ParseE131Sync(datagram.bytes, sync) == E131SyncRefusal::kNone) {
    EXPECT_EQ(sync.cid, kCid);
    what = "sync " + std::to_string(sync.syncAddress) + " #" + std::to_string(sync.sequence);
  } else if (ArtNetOpCode(datagram.bytes) == kOpDmx) {
    what = "ArtDmx";
  } else if (ParseArtSync(datagram.bytes) == ArtNetRefusal::kNone) {
    what = "ArtSync";
  } else {
    what = "?";
  }
  return what + " -> " + FormatEndpoint(datagram.to);
}

class OutputSyncTest : public ::testing::Test {
 protected:
  // An output of the card universe `universe` (0 or 1 of a dual card, or
  // more: the frames say which) into the groups its configuration names.
  NetworkOutput& Add(OutputConfig config) {
    config.address = 256;
    OutputSyncGroups groups;
    if (config.sync) groups.e131 = Group(config.sync);
    if (config.artnetSync) groups.artnet = Group(std::nullopt);
    outputs_.push_back(std::make_unique<NetworkOutput>(
        config, SourceIdentity{kCid, "rack"}, sender, clock, [this] { ++wakeups; }, NetPorts{},
        &batch, groups));
    return *outputs_.back();
  }

  SyncGroup* Group(std::optional<std::uint16_t> universe) {
    for (const auto& group : groups_) {
      if (group->universe() == universe) return group.get();
    }
    groups_.push_back(std::make_unique<SyncGroup>(universe, kCid, sender, &batch));
    return groups_.back().get();
  }

  // A refresh tick as the bridge runs it: the frames, then at its end the
  // sync packets into the batch, then the batch leaves.
  void Tick(const std::vector<std::pair<NetworkOutput*, Frame>>& frames) {
    batch.Begin();
    for (const auto& [output, frame] : frames) output->OnFrame(frame);
    EXPECT_TRUE(sender.Take().empty()) << "the tick's packets wait";
    for (const auto& group : groups_) group->SendPending(true);
    batch.End();
    clock.Advance(25ms);
  }

  std::vector<std::string> Wire() {
    std::vector<std::string> out;
    for (const Datagram& datagram : sender.Take()) out.push_back(Describe(datagram));
    return out;
  }

  static OutputConfig E131(std::uint16_t universe, std::optional<std::uint16_t> sync,
                           const std::vector<const char*>& unicast = {}) {
    OutputConfig config;
    config.e131 = universe;
    config.sync = sync;
    for (const char* host : unicast) config.e131Unicast.push_back(*ParseIpv4(host));
    return config;
  }

  test::ManualNetClock clock;
  test::RecordingSender sender;
  TickBatch batch;
  int wakeups = 0;

 private:
  std::vector<std::unique_ptr<SyncGroup>> groups_;  // before the outputs, which use them
  std::vector<std::unique_ptr<NetworkOutput>> outputs_;
};

TEST_F(OutputSyncTest, OneSyncPacketPerTickFollowsTheDataThatNamesIt) {
  NetworkOutput& a = Add(E131(7, 7000));
  NetworkOutput& b = Add(E131(8, 7000));
  NetworkOutput& plain = Add(E131(9, std::nullopt));

  Tick({{&a, MakeFrame(0, 1)}, {&plain, MakeFrame(1, 2)}, {&b, MakeFrame(2, 3)}});
  EXPECT_EQ(Wire(), (std::vector<std::string>{
                        "data 7 sync 7000 -> 239.255.0.7:5568", "data 9 sync 0 -> 239.255.0.9:5568",
                        "data 8 sync 7000 -> 239.255.0.8:5568",
                        "sync 7000 #0 -> 239.255.27.88:5568",  // 7000 = 0x1B58
                    }));

  // The group's own sequence goes on; one output of it is enough.
  Tick({{&b, MakeFrame(2, 4)}});
  EXPECT_EQ(Wire(), (std::vector<std::string>{"data 8 sync 7000 -> 239.255.0.8:5568",
                                              "sync 7000 #1 -> 239.255.27.88:5568"}));

  // A tick without data of the group: no sync packet.
  Tick({{&plain, MakeFrame(1, 5)}});
  EXPECT_EQ(Wire(), std::vector<std::string>{"data 9 sync 0 -> 239.255.0.9:5568"});
  Tick({});
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(wakeups, 0);  // everything left with its tick

  EXPECT_EQ(a.Stats().syncUniverse, 7000);
  EXPECT_EQ(a.Stats().syncPacketsSent, 2u);
  EXPECT_EQ(b.Stats().syncPacketsSent, 2u);
  EXPECT_FALSE(plain.Stats().syncUniverse);
  EXPECT_EQ(plain.Stats().syncPacketsSent, 0u);
  EXPECT_EQ(plain.Stats().packetsSent, 2u);  // sync packets are the group's
}

TEST_F(OutputSyncTest, WithoutSyncThePacketsStayAsTheyWere) {
  // The same frames through an output in no group and without a batch.
  test::RecordingSender alone;
  OutputConfig config = E131(9, std::nullopt, {"127.0.0.1"});
  config.address = 256;
  NetworkOutput reference(config, SourceIdentity{kCid, "rack"}, alone, clock);
  NetworkOutput& output = Add(config);
  for (std::uint8_t level : {1, 2}) {
    reference.OnFrame(MakeFrame(1, level));
    Tick({{&output, MakeFrame(1, level)}});
    const auto sent = sender.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, alone.Take().at(0).bytes);
  }
}

TEST_F(OutputSyncTest, UnicastOutputsSyncTheirHostsOnceEach) {
  OutputConfig first = E131(7, 40, {"127.0.0.1", "127.0.0.2"});
  first.forceSync = true;
  NetworkOutput& a = Add(first);
  NetworkOutput& b = Add(E131(8, 40, {"127.0.0.2", "127.0.0.3"}));
  NetworkOutput& other = Add(E131(9, 41));

  Tick({{&a, MakeFrame(0, 1)}, {&b, MakeFrame(1, 1)}, {&other, MakeFrame(2, 1)}});
  EXPECT_EQ(Wire(), (std::vector<std::string>{
                        "data 7 sync 40 forced -> 127.0.0.1:5568",
                        "data 7 sync 40 forced -> 127.0.0.2:5568",
                        "data 8 sync 40 -> 127.0.0.2:5568",
                        "data 8 sync 40 -> 127.0.0.3:5568",
                        "data 9 sync 41 -> 239.255.0.9:5568",
                        "sync 40 #0 -> 127.0.0.1:5568",
                        "sync 40 #0 -> 127.0.0.2:5568",
                        "sync 40 #0 -> 127.0.0.3:5568",
                        "sync 41 #0 -> 239.255.0.41:5568",
                    }));
  // Only the hosts of the outputs that sent.
  Tick({{&b, MakeFrame(1, 2)}});
  EXPECT_EQ(Wire(), (std::vector<std::string>{
                        "data 8 sync 40 -> 127.0.0.2:5568",
                        "data 8 sync 40 -> 127.0.0.3:5568",
                        "sync 40 #1 -> 127.0.0.2:5568",
                        "sync 40 #1 -> 127.0.0.3:5568",
                    }));
}

// Sync packets go where the data goes: to the sync universe's group of the
// data's family, or to the output's hosts, IPv6 ones too.
TEST(E131SyncDestinationsTest, FollowTheDataOfTheOutput) {
  struct Case {
    const char* what;
    bool ipv6;
    std::vector<const char*> unicast4, unicast6;
    std::vector<std::string> to;
  };
  const std::vector<Case> cases = {
      {"IPv4 multicast", false, {}, {}, {"239.255.27.88:5568"}},
      {"IPv6 multicast", true, {}, {}, {"[ff18::8300:1b58]:5568"}},
      {"IPv4 hosts", false, {"127.0.0.2"}, {}, {"127.0.0.2:5568"}},
      {"IPv6 hosts", false, {}, {"::1"}, {"[::1]:5568"}},
  };
  for (const Case& c : cases) {
    OutputConfig config;
    config.e131 = 7;
    config.sync = 7000;
    config.ipv6 = c.ipv6;
    for (const char* host : c.unicast4) config.e131Unicast.push_back(*ParseIpv4(host));
    for (const char* host : c.unicast6) config.e131Unicast6.push_back(*ParseIpv6(host));
    std::vector<std::string> to;
    for (const Endpoint& endpoint : E131SyncDestinations(config)) {
      to.push_back(FormatEndpoint(endpoint));
    }
    EXPECT_EQ(to, c.to) << c.what;
  }
}

TEST_F(OutputSyncTest, ArtSyncFollowsTheArtDmxOfATickToEachNode) {
  OutputConfig both;
  both.e131 = 7;
  both.artnet = 1;
  both.artnetUnicast = {*ParseIpv4("127.0.0.4"), *ParseIpv4("127.0.0.5")};
  both.artnetSync = true;
  NetworkOutput& a = Add(both);
  OutputConfig second;
  second.artnet = 2;
  second.artnetUnicast = {*ParseIpv4("127.0.0.5")};
  second.artnetSync = true;
  NetworkOutput& b = Add(second);

  Tick({{&a, MakeFrame(0, 1)}, {&b, MakeFrame(1, 1)}});
  EXPECT_EQ(Wire(), (std::vector<std::string>{
                        "data 7 sync 0 -> 239.255.0.7:5568",
                        "ArtDmx -> 127.0.0.4:6454",
                        "ArtDmx -> 127.0.0.5:6454",
                        "ArtDmx -> 127.0.0.5:6454",
                        "ArtSync -> 127.0.0.4:6454",
                        "ArtSync -> 127.0.0.5:6454",
                    }));
  // A frame of another start code goes as E1.31 only: no ArtDmx, no ArtSync.
  Tick({{&a, MakeFrame(0, 1, 0xDD)}});
  EXPECT_EQ(Wire(), std::vector<std::string>{"data 7 sync 0 -> 239.255.0.7:5568"});
}

TEST_F(OutputSyncTest, DataSentAtOnceGetsItsSyncFromThePacerNeverBeforeATicksData) {
  NetworkOutput& a = Add(E131(7, 7000));
  NetworkOutput& b = Add(E131(8, 7000));
  SyncGroup& group = *Group(7000);

  // Outside a tick (a card in hardware repeat): the data leaves at once and
  // wakes the pacer, whose round sends the sync packet.
  a.OnFrame(MakeFrame(0, 1));
  EXPECT_EQ(wakeups, 1);
  EXPECT_TRUE(group.SendPending(false));
  EXPECT_FALSE(group.SendPending(false));
  EXPECT_EQ(Wire(), (std::vector<std::string>{"data 7 sync 7000 -> 239.255.0.7:5568",
                                              "sync 7000 #0 -> 239.255.27.88:5568"}));

  // While a tick's data waits, the pacer sends no sync packet for it.
  clock.Advance(25ms);
  batch.Begin();
  b.OnFrame(MakeFrame(1, 2));
  std::thread([&] { EXPECT_FALSE(group.SendPending(false)); }).join();
  EXPECT_TRUE(Wire().empty());
  EXPECT_TRUE(group.SendPending(true));
  batch.End();
  EXPECT_EQ(Wire(), (std::vector<std::string>{"data 8 sync 7000 -> 239.255.0.8:5568",
                                              "sync 7000 #1 -> 239.255.27.88:5568"}));
  EXPECT_EQ(wakeups, 1);
}

// A card's worker hands out both universes of a dual card in one round: the
// pacer, woken by the first one's data, sends no sync packet until the round
// has ended, then one after both. A tick's end in the meantime sends one for
// its own data only.
TEST_F(OutputSyncTest, ARoundOfFramesSentAtOnceSharesOneSyncPacket) {
  NetworkOutput& a = Add(E131(7, 7000));
  NetworkOutput& b = Add(E131(8, 7000));
  NetworkOutput& other = Add(E131(9, 7000));
  SyncGroup& group = *Group(7000);
  auto round = [&](auto frames) {
    a.OnRoundBegin();
    b.OnRoundBegin();
    frames();
    a.OnRoundEnd();
    b.OnRoundEnd();
  };
  round([&] {
    a.OnFrame(MakeFrame(0, 1));
    EXPECT_EQ(wakeups, 1);
    EXPECT_FALSE(group.SendPending(false)) << "the round is still open";
    EXPECT_EQ(Wire(), (std::vector<std::string>{"data 7 sync 7000 -> 239.255.0.7:5568"}));
    Tick({{&other, MakeFrame(2, 5)}});
    b.OnFrame(MakeFrame(1, 1));
  });
  EXPECT_EQ(wakeups, 3) << "the round's end wakes the pacer";
  EXPECT_TRUE(group.SendPending(false));
  EXPECT_EQ(Wire(),
            (std::vector<std::string>{
                "data 9 sync 7000 -> 239.255.0.9:5568", "sync 7000 #0 -> 239.255.27.88:5568",
                "data 8 sync 7000 -> 239.255.0.8:5568", "sync 7000 #1 -> 239.255.27.88:5568"}));

  // An output closed inside a round ends its part of it.
  a.OnRoundBegin();
  a.OnFrame(MakeFrame(0, 2));
  a.Close();
  a.OnRoundEnd();
  EXPECT_TRUE(group.SendPending(false));
}

}  // namespace
}  // namespace kepdmx33
