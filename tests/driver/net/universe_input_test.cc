// Levels from the network into a receive area: which packets count, which
// source is in charge, and loss after 2.5 s of silence, on a hand-moved clock.
#include "net/universe_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "card_map.h"
#include "driver/net/net_test_support.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
namespace card = kepdmx::card;

Cid CidOf(std::uint8_t n) {
  Cid cid{};
  cid.fill(n);
  return cid;
}

const Ipv4Address kHost = *ParseIpv4("127.0.0.5");
// The network of the interface the inputs listen on.
const std::vector<Ipv4Network> kLoopbackNetwork = {
    {*ParseIpv4("127.0.0.1"), *ParseIpv4("255.0.0.0")}};

// A dual card running its firmware; the input feeds its second receive area.
class UniverseInputTest : public ::testing::Test {
 protected:
  UniverseInputTest() {
    dual.InstallOwnImage();
    dual.ResOff();
  }

  static InputConfig Config(std::vector<Ipv4Address> sources = {}) {
    InputConfig config;
    config.address = 256;
    config.universe = 1;
    config.protocol = NetProtocol::kE131;
    config.netUniverse = 9;
    config.sources = std::move(sources);
    return config;
  }

  UniverseInput& Make(std::vector<Ipv4Address> sources = {}) {
    return Make(Config(std::move(sources)));
  }

  UniverseInput& Make(const InputConfig& config) {
    input_ = std::make_unique<UniverseInput>(config, dual, kLoopbackNetwork);
    return *input_;
  }

  // An E1.31 packet of the source numbered n whose slots all hold level.
  void Send(std::uint8_t n, std::uint8_t sequence, std::uint8_t level, std::uint8_t priority = 100,
            std::uint8_t options = 0, std::uint8_t startCode = 0, Ipv4Address from = kHost) {
    std::vector<std::uint8_t> slots(4, level);
    E131Data data;
    data.cid = CidOf(n);
    data.sourceName = "desk";
    data.priority = priority;
    data.sequence = sequence;
    data.options = options;
    data.universe = 9;
    data.startCode = startCode;
    data.slots = slots;
    input_->OnE131(data, from, clock.Now());
  }

  int Level(int ch = 0) const { return dual.Read(card::kInputSecond + ch); }

  test::ManualNetClock clock;
  VirtualCard dual{256, CardModel::kD2};

 private:
  std::unique_ptr<UniverseInput> input_;
};

TEST_F(UniverseInputTest, LevelsFillTheReceiveAreaAndNothingElse) {
  dual.SetInput(1, std::vector<std::uint8_t>(512, 0xAA));
  UniverseInput& input = Make();
  Send(1, 0, 77);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(Level(ch), 77);
  EXPECT_EQ(Level(4), 0);  // beyond the packet's slots
  EXPECT_EQ(Level(511), 0);
  EXPECT_EQ(dual.Read(card::kInput), 0);              // the first receive area
  EXPECT_EQ(dual.Read(card::kInputSecond + 512), 0);  // past the area
  const InputStats stats = input.Stats();
  EXPECT_EQ(stats.packetsReceived, 1u);
  EXPECT_EQ(stats.activeSources, 1);
  EXPECT_EQ(stats.source, "desk (127.0.0.5)");
  EXPECT_FALSE(stats.lost);
}

TEST_F(UniverseInputTest, TheSixteenMHzCardReceivesAtItsInputArea) {
  VirtualCard single(288, CardModel::kA16);
  single.InstallOwnImage();
  single.Write(card::kDirection, card::kDirectionReceive);
  single.Start();
  InputConfig config;
  config.address = 288;
  config.protocol = NetProtocol::kArtNet;
  config.netUniverse = 3;
  UniverseInput input(config, single, kLoopbackNetwork);
  const std::vector<std::uint8_t> slots = {5, 6};
  input.OnArtDmx({0, 0, 3, slots}, kHost, clock.Now());
  EXPECT_EQ(single.Read(card::kOutputSecond), 5);
  EXPECT_EQ(single.Read(card::kOutputSecond + 1), 6);
  EXPECT_EQ(input.Stats().source, "Art-Net (127.0.0.5)");
  config.universe = 1;
  EXPECT_THROW(UniverseInput(config, single), std::out_of_range);
}

TEST_F(UniverseInputTest, SequenceRuleDropsOldAndRepeatedPackets) {
  UniverseInput& input = Make();
  struct Step {
    std::uint8_t sequence;
    bool counts;
  };
  const std::vector<Step> steps = {{10, true},  {11, true},   {11, false},
                                   {5, false},  {248, false},  // 19 behind 11
                                   {247, true},                // 20 behind: the source restarted
                                   {0, true},   {255, false}, {1, true}};
  std::uint8_t level = 1;
  for (const Step& step : steps) {
    const int before = Level();
    Send(1, step.sequence, ++level);
    EXPECT_EQ(Level(), step.counts ? level : before) << "sequence " << int(step.sequence);
  }
  EXPECT_EQ(input.Stats().packetsReceived, 5u);
  EXPECT_EQ(input.Stats().packetsDropped, 4u);
}

TEST_F(UniverseInputTest, DropsWhatCarriesNoLevelsAndUnnamedSenders) {
  UniverseInput& input = Make({*ParseIpv4("127.0.0.5"), *ParseIpv4("127.0.0.6")});
  Send(1, 0, 10);
  Send(1, 1, 20, 100, kE131Preview);
  Send(1, 2, 30, 100, 0, 0xDD);
  Send(2, 0, 40, 200, 0, 0, *ParseIpv4("127.0.0.7"));
  EXPECT_EQ(Level(), 10);
  Send(3, 0, 50, 200, 0, 0, *ParseIpv4("127.0.0.6"));
  EXPECT_EQ(Level(), 50);
  EXPECT_EQ(input.Stats().packetsDropped, 3u);
}

// Without a sources list, only senders on the listening interface's networks
// count, unless the configuration accepts any.
TEST_F(UniverseInputTest, WithoutSourcesOnlyLocalNetworksCountUnlessAnyIsAccepted) {
  const Ipv4Address far = *ParseIpv4("192.0.2.7");
  UniverseInput& local = Make();
  Send(1, 0, 10);
  Send(2, 0, 20, 200, 0, 0, far);
  EXPECT_EQ(Level(), 10);
  EXPECT_EQ(local.Stats().packetsDropped, 1u);
  EXPECT_TRUE(local.Accepts(kHost));
  EXPECT_FALSE(local.Accepts(far));

  InputConfig config = Config();
  config.accept = AcceptFrom::kAny;
  UniverseInput& any = Make(config);
  Send(2, 1, 30, 200, 0, 0, far);
  EXPECT_EQ(Level(), 30);
  EXPECT_TRUE(any.Accepts(far));

  // A sources list names the senders, wherever they are.
  UniverseInput& named = Make({far});
  Send(2, 2, 40, 200, 0, 0, far);
  Send(1, 1, 50, 200);
  EXPECT_EQ(Level(), 40);
  EXPECT_FALSE(named.Accepts(kHost));
}

// An IPv6 input's senders: this machine's ::1 and link-local ones count as
// local, others only when any is accepted.
TEST_F(UniverseInputTest, Ipv6SendersCountWhenLocalOrAnyIsAccepted) {
  struct Case {
    const char* from;
    bool local;
  };
  InputConfig config = Config();
  config.ipv6 = true;
  UniverseInput& local = Make(config);
  config.accept = AcceptFrom::kAny;
  UniverseInput any(config, dual, kLoopbackNetwork);
  for (const Case& c : {Case{"::1", true}, Case{"fe80::8cde:54ff:fefb:92a3", true},
                        Case{"febf::1", true}, Case{"fec0::1", false}, Case{"::2", false},
                        Case{"2001:db8::1", false}, Case{"::ffff:127.0.0.1", false}}) {
    EXPECT_EQ(local.Accepts(*ParseIpv6(c.from)), c.local) << c.from;
    EXPECT_TRUE(any.Accepts(*ParseIpv6(c.from))) << c.from;
  }
  // The packet's source is its CID, whichever address it comes from.
  std::vector<std::uint8_t> slots(4, 60);
  E131Data data;
  data.cid = CidOf(3);
  data.universe = 9;
  data.slots = slots;
  local.OnE131(data, Endpoint{Ipv4Address{}, 5568, ParseIpv6("2001:db8::1")}, clock.Now());
  EXPECT_EQ(local.Stats().packetsDropped, 1u);
  local.OnE131(data, Endpoint{Ipv4Address{}, 5568, ParseIpv6("::1")}, clock.Now());
  EXPECT_EQ(Level(), 60);
  EXPECT_EQ(local.Stats().packetsReceived, 1u);
}

TEST_F(UniverseInputTest, TheTablesLimitIsConfigurable) {
  InputConfig config = Config();
  config.maxSources = 2;
  UniverseInput& input = Make(config);
  Send(1, 0, 1, 50);
  Send(2, 0, 2, 60);
  Send(3, 0, 3, 40);  // below both: dropped
  EXPECT_EQ(input.Stats().activeSources, 2);
  EXPECT_EQ(input.Stats().packetsDropped, 1u);
  Send(4, 0, 4, 70);  // takes the place of 1
  EXPECT_EQ(Level(), 4);
  Send(1, 1, 11, 80);  // 1 is new again: takes the place of 2
  EXPECT_EQ(Level(), 11);
  EXPECT_EQ(input.Stats().activeSources, 2);
}

TEST_F(UniverseInputTest, HighestPriorityIsInChargeAndEqualsDoNotTakeOver) {
  UniverseInput& input = Make();
  Send(1, 0, 10);
  Send(2, 0, 20);  // same priority, later: heard, not taken
  EXPECT_EQ(Level(), 10);
  EXPECT_EQ(input.Stats().activeSources, 2);
  Send(3, 0, 30, 150);
  EXPECT_EQ(Level(), 30);
  Send(1, 1, 11);
  EXPECT_EQ(Level(), 30);

  // The high one falls silent; the earliest of the rest takes over.
  clock.Advance(2s);
  Send(1, 2, 12);
  Send(2, 1, 21);
  clock.Advance(500ms);
  input.CheckSources(clock.Now());
  EXPECT_EQ(input.Stats().activeSources, 2);
  EXPECT_EQ(input.Stats().sourcesLost, 1u);
  EXPECT_EQ(Level(), 30);  // held until the next packet from the one now in charge
  Send(2, 2, 22);
  EXPECT_EQ(Level(), 30);
  Send(1, 3, 13);
  EXPECT_EQ(Level(), 13);
}

TEST_F(UniverseInputTest, SilentFor2500MsIsLostAndTheLevelsAreHeld) {
  UniverseInput& input = Make();
  Send(1, 0, 99);
  clock.Advance(2499ms);
  input.CheckSources(clock.Now());
  EXPECT_FALSE(input.Stats().lost);
  clock.Advance(1ms);
  input.CheckSources(clock.Now());
  InputStats stats = input.Stats();
  EXPECT_TRUE(stats.lost);
  EXPECT_EQ(stats.activeSources, 0);
  EXPECT_EQ(stats.sourcesLost, 1u);
  EXPECT_EQ(stats.source, "");
  EXPECT_EQ(Level(), 99);

  Send(1, 0, 5);  // back, its sequence counted afresh
  stats = input.Stats();
  EXPECT_FALSE(stats.lost);
  EXPECT_EQ(Level(), 5);
}

TEST_F(UniverseInputTest, StreamTerminatedEndsTheSourceAtOnce) {
  UniverseInput& input = Make();
  Send(1, 0, 60);
  Send(1, 1, 0, 100, kE131StreamTerminated);
  EXPECT_EQ(Level(), 60);
  EXPECT_TRUE(input.Stats().lost);
  EXPECT_EQ(input.Stats().sourcesLost, 1u);
  Send(1, 2, 0, 100, kE131StreamTerminated);  // the other two of its three
  Send(1, 3, 0, 100, kE131StreamTerminated);
  EXPECT_EQ(input.Stats().sourcesLost, 1u);
  EXPECT_EQ(input.Stats().activeSources, 0);
}

TEST_F(UniverseInputTest, KeepsAtMostEightSources) {
  UniverseInput& input = Make();
  // Falling priorities: the ninth is below every source the table holds.
  for (std::uint8_t n = 1; n <= 9; ++n) Send(n, 0, n, 200 - n);
  EXPECT_EQ(input.Stats().activeSources, 8);
  EXPECT_EQ(input.Stats().packetsDropped, 1u);
  EXPECT_EQ(Level(), 1);
}

// Eight quiet sources at priority 0 must not lock out a desk at 100: a new
// source above the lowest one held takes its place.
TEST_F(UniverseInputTest, AHigherPrioritySourceTakesThePlaceOfTheLowestInAFullTable) {
  UniverseInput& input = Make();
  for (std::uint8_t n = 1; n <= 8; ++n) Send(n, 0, n, 0);
  EXPECT_EQ(Level(), 1);
  Send(9, 0, 99, 100);
  EXPECT_EQ(Level(), 99);
  EXPECT_EQ(input.Stats().activeSources, 8);
  Send(10, 0, 10, 0);  // not above the lowest held: dropped
  Send(9, 1, 98, 100);
  EXPECT_EQ(Level(), 98);
  EXPECT_EQ(input.Stats().activeSources, 8);
  EXPECT_EQ(input.Stats().packetsDropped, 1u);
  // Of the lowest, the one heard longest ago made room: source 1.
  clock.Advance(1s);
  for (std::uint8_t n = 3; n <= 8; ++n) Send(n, 1, n, 0);
  Send(9, 2, 97, 100);
  clock.Advance(1500ms);
  input.CheckSources(clock.Now());
  EXPECT_EQ(input.Stats().activeSources, 7);  // 2 was silent for 2.5 s; 1 was gone already
}

TEST_F(UniverseInputTest, ArtNetSourcesAreAddressesWithoutSequenceRule) {
  InputConfig config;
  config.address = 256;
  config.protocol = NetProtocol::kArtNet;
  config.netUniverse = 1;
  UniverseInput input(config, dual, kLoopbackNetwork);
  const std::vector<std::uint8_t> a = {1, 2}, b = {3, 4};
  input.OnArtDmx({200, 0, 1, a}, kHost, clock.Now());
  input.OnArtDmx({100, 0, 1, b}, kHost, clock.Now());  // sequence not looked at
  EXPECT_EQ(dual.Read(card::kInput), 3);
  input.OnArtDmx({1, 0, 1, a}, *ParseIpv4("127.0.0.9"), clock.Now());  // a second source
  EXPECT_EQ(dual.Read(card::kInput), 3);
  EXPECT_EQ(input.Stats().activeSources, 2);
}

}  // namespace
}  // namespace kepdmx33
