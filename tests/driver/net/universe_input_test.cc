// Levels from the network into a receive area: which packets count, how the
// sources merge, and loss after silence, on a hand-moved clock.
#include "net/universe_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
    sequences_ = {};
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

  // An E1.31 packet of the source numbered n with these slots, with the next
  // sequence number of that source.
  void SendSlots(std::uint8_t n, const std::vector<std::uint8_t>& slots,
                 std::uint8_t priority = 100, std::uint8_t startCode = 0,
                 std::uint8_t options = 0) {
    E131Data data;
    data.cid = CidOf(n);
    data.sourceName = "desk";
    data.priority = priority;
    data.sequence = sequences_[n]++;
    data.options = options;
    data.universe = 9;
    data.startCode = startCode;
    data.slots = slots;
    input_->OnE131(data, kHost, clock.Now());
  }

  // An ArtDmx packet from the sender at 127.0.0.n.
  void SendArtDmx(std::uint8_t n, std::uint8_t sequence, const std::vector<std::uint8_t>& slots) {
    const Ipv4Address from{0x7F000000u | n};
    input_->OnArtDmx({sequence, 0, 9, slots}, from, clock.Now());
  }

  static InputConfig ArtNetConfig(MergeMode merge = MergeMode::kHtp) {
    InputConfig config = Config();
    config.protocol = NetProtocol::kArtNet;
    config.merge = merge;
    return config;
  }

  int Level(int ch = 0) const { return dual.Read(card::kInputSecond + ch); }
  std::vector<int> Levels(int count) const {
    std::vector<int> levels;
    for (int ch = 0; ch < count; ++ch) levels.push_back(Level(ch));
    return levels;
  }

  test::ManualNetClock clock;
  VirtualCard dual{256, CardModel::kD2};

 private:
  std::unique_ptr<UniverseInput> input_;
  std::array<std::uint8_t, 256> sequences_{};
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
  Send(1, 2, 30, 100, 0, 0x17);  // text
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

TEST_F(UniverseInputTest, SingleHighestPriorityIsInChargeAndEqualsDoNotTakeOver) {
  InputConfig config = Config();
  config.merge = MergeMode::kSingle;
  UniverseInput& input = Make(config);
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
  EXPECT_EQ(Level(), 12);  // the latest levels of the one now in charge
  Send(2, 2, 22);
  EXPECT_EQ(Level(), 12);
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
  EXPECT_EQ(Level(), 8);  // merged: the highest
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

// One E1.31 packet of a merge case: levels, or per-slot priorities (0xDD).
struct MergePacket {
  std::uint8_t source;
  std::uint8_t priority;
  std::vector<std::uint8_t> slots;
  std::uint8_t startCode = 0;
};

struct MergeCase {
  const char* name;
  MergeMode mode;
  std::vector<MergePacket> packets;
  std::vector<int> levels;  // the first four slots at the card
  int merging;
};

TEST_F(UniverseInputTest, E131SourcesMergeSlotBySlot) {
  constexpr MergeMode kHtp = MergeMode::kHtp, kSingle = MergeMode::kSingle;
  constexpr std::uint8_t kDD = kSlotPriorityStartCode;
  const std::vector<MergeCase> cases = {
      {"a higher priority alone",
       kHtp,
       {{1, 100, {10, 200, 30, 7}}, {2, 150, {50, 60, 0}}},
       {50, 60, 0, 0},
       1},
      {"equal priorities: the highest level",
       kHtp,
       {{1, 100, {10, 200, 30, 0}}, {2, 100, {50, 60, 0, 5}}},
       {50, 200, 30, 5},
       2},
      {"slots beyond a packet are 0",
       kHtp,
       {{1, 100, {10, 10, 10, 10}}, {2, 100, {20}}},
       {20, 10, 10, 10},
       2},
      {"three sources, two at the top",
       kHtp,
       {{1, 100, {10, 10, 10, 10}}, {2, 100, {20, 0, 5, 30}}, {3, 90, {255, 255, 255, 255}}},
       {20, 10, 10, 30},
       2},
      {"three at one priority",
       kHtp,
       {{1, 100, {1, 2, 3, 4}}, {2, 100, {4, 3, 2, 1}}, {3, 100, {0, 0, 9}}},
       {4, 3, 9, 4},
       3},
      {"priority 0 is the lowest, not none", kHtp, {{1, 0, {9}}, {2, 0, {3, 4}}}, {9, 4, 0, 0}, 2},
      {"single: the first heard of equals",
       kSingle,
       {{1, 100, {10, 200}}, {2, 100, {50, 60}}},
       {10, 200, 0, 0},
       1},
      {"single: a higher priority takes over",
       kSingle,
       {{1, 100, {10, 200}}, {2, 150, {50, 60}}},
       {50, 60, 0, 0},
       1},
      {"per-slot priorities stand in for the packet's",
       kHtp,
       {{1, 100, {10, 20, 30, 40}}, {2, 100, {50, 60, 70, 80}}, {2, 100, {0, 150, 100, 50}, kDD}},
       {10, 60, 70, 40},
       2},
      {"per-slot priority 0 drives nothing",
       kHtp,
       {{1, 100, {10, 20}}, {1, 100, {0, 0, 0, 0}, kDD}},
       {0, 0, 0, 0},
       0},
      {"slots beyond the per-slot priorities are not driven",
       kHtp,
       {{1, 100, {10, 20, 30}}, {1, 100, {100}, kDD}, {2, 50, {5, 5, 5}}},
       {10, 5, 5, 0},
       2},
      {"per-slot priorities in single mode",
       kSingle,
       {{1, 100, {10, 20}}, {2, 100, {50, 60}}, {2, 100, {100, 120}, kDD}},
       {10, 60, 0, 0},
       2},
      {"per-slot priorities wait for levels",
       kHtp,
       {{2, 100, {200, 200}, kDD}, {1, 100, {10, 20}}},
       {10, 20, 0, 0},
       1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputConfig config = Config();
    config.merge = c.mode;
    UniverseInput& input = Make(config);
    for (const MergePacket& p : c.packets) SendSlots(p.source, p.slots, p.priority, p.startCode);
    EXPECT_EQ(Levels(4), c.levels);
    const InputStats stats = input.Stats();
    EXPECT_EQ(stats.merging, c.merging);
    EXPECT_EQ(stats.mergeMode, c.mode);
    EXPECT_EQ(stats.packetsReceived, c.packets.size());
    EXPECT_EQ(stats.slotPriorities, std::ranges::any_of(c.packets, [](const MergePacket& p) {
                return p.startCode != 0;
              }));
  }
}

// A source that ends its stream or falls silent leaves the merge at once, and
// the rest make up the levels; per-slot priorities that stop coming give way
// to the packet priority.
TEST_F(UniverseInputTest, SourcesLeaveTheMergeAndPerSlotPrioritiesLapse) {
  UniverseInput& input = Make();
  SendSlots(1, {10, 10});
  SendSlots(2, {50, 5});
  SendSlots(3, {0, 0, 70});
  EXPECT_EQ(Levels(3), (std::vector<int>{50, 10, 70}));
  EXPECT_EQ(input.Stats().merging, 3);

  SendSlots(2, {}, 100, 0, kE131StreamTerminated);
  EXPECT_EQ(Levels(3), (std::vector<int>{10, 10, 70}));
  EXPECT_EQ(input.Stats().merging, 2);

  clock.Advance(2s);
  SendSlots(1, {10, 10});
  clock.Advance(500ms);
  input.CheckSources(clock.Now());  // 3 is lost
  EXPECT_EQ(Levels(3), (std::vector<int>{10, 10, 0}));
  EXPECT_EQ(input.Stats().sourcesLost, 2u);
  EXPECT_EQ(input.Stats().merging, 1);

  SendSlots(4, {99, 99});
  SendSlots(4, {0, 150}, 100, kSlotPriorityStartCode);
  EXPECT_EQ(Levels(2), (std::vector<int>{10, 99}));
  EXPECT_TRUE(input.Stats().slotPriorities);
  clock.Advance(2s);
  SendSlots(1, {10, 10});
  SendSlots(4, {99, 99});  // levels go on, per-slot priorities do not
  clock.Advance(499ms);
  input.CheckSources(clock.Now());
  EXPECT_EQ(Levels(2), (std::vector<int>{10, 99}));
  clock.Advance(1ms);
  input.CheckSources(clock.Now());
  EXPECT_EQ(Levels(2), (std::vector<int>{99, 99}));
  EXPECT_FALSE(input.Stats().slotPriorities);
  EXPECT_EQ(input.Stats().merging, 2);

  clock.Advance(kSourceLossAfter);
  input.CheckSources(clock.Now());
  const InputStats stats = input.Stats();
  EXPECT_TRUE(stats.lost);
  EXPECT_EQ(stats.merging, 0);
  EXPECT_EQ(Levels(2), (std::vector<int>{99, 99}));  // held
}

// The sequence rule counts per source across start codes.
TEST_F(UniverseInputTest, PerSlotPrioritiesShareTheSequenceOfTheirSource) {
  UniverseInput& input = Make();
  Send(1, 10, 40);
  Send(1, 10, 0, 100, 0, kSlotPriorityStartCode);  // a repeat of 10
  Send(1, 11, 0, 100, 0, kSlotPriorityStartCode);
  EXPECT_EQ(Level(), 0);  // drives nothing now
  Send(1, 11, 50);
  EXPECT_EQ(Level(), 0);
  EXPECT_EQ(input.Stats().packetsDropped, 2u);
}

struct ArtNetCase {
  const char* name;
  MergeMode mode;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> packets;  // sender, slots
  std::vector<int> levels;
};

TEST_F(UniverseInputTest, TwoArtNetSendersMergeHtpOrLtp) {
  constexpr MergeMode kHtp = MergeMode::kHtp, kLtp = MergeMode::kLtp;
  const std::vector<ArtNetCase> cases = {
      {"htp", kHtp, {{1, {10, 200, 0, 0}}, {2, {50, 60}}}, {50, 200, 0, 0}},
      {"htp: a short packet", kHtp, {{1, {10, 200, 30, 40}}, {2, {50, 60}}}, {50, 200, 30, 40}},
      {"ltp: the latest packet", kLtp, {{1, {1, 2}}, {2, {3, 4}}, {1, {5, 0}}}, {5, 0, 0, 0}},
      {"ltp: the latest data per slot",
       kLtp,
       {{1, {10, 200, 30, 40}}, {2, {50, 60}}},
       {50, 60, 30, 40}},
  };
  for (const ArtNetCase& c : cases) {
    SCOPED_TRACE(c.name);
    UniverseInput& input = Make(ArtNetConfig(c.mode));
    for (const auto& [sender, slots] : c.packets) SendArtDmx(sender, 0, slots);
    EXPECT_EQ(Levels(4), c.levels);
    EXPECT_EQ(input.Stats().merging, 2);
    EXPECT_EQ(input.Stats().mergeMode, c.mode);
  }
}

// A third sender is refused while two merge; a silent one stays in the merge
// for 10 s while the other is heard; alone, silence loses it after 2.5 s.
TEST_F(UniverseInputTest, ArtNetMergesTwoSendersUntilTenSecondsOfSilence) {
  UniverseInput& input = Make(ArtNetConfig());
  SendArtDmx(1, 0, {10, 10});
  SendArtDmx(2, 0, {20, 5});
  SendArtDmx(3, 0, {99, 99});
  EXPECT_EQ(Levels(2), (std::vector<int>{20, 10}));
  EXPECT_EQ(input.Stats().packetsDropped, 1u);
  EXPECT_EQ(input.Stats().activeSources, 2);

  for (int second = 2; second < 10; second += 2) {  // 2 falls silent
    clock.Advance(2s);
    SendArtDmx(1, 0, {10, 10});
    input.CheckSources(clock.Now());
  }
  clock.Advance(1999ms);
  input.CheckSources(clock.Now());
  SendArtDmx(3, 0, {99, 99});
  EXPECT_EQ(Levels(2), (std::vector<int>{20, 10}));  // 2 merges still, 3 is refused
  EXPECT_EQ(input.Stats().packetsDropped, 2u);
  clock.Advance(1ms);
  input.CheckSources(clock.Now());
  EXPECT_EQ(Levels(2), (std::vector<int>{10, 10}));
  EXPECT_EQ(input.Stats().sourcesLost, 1u);
  SendArtDmx(3, 0, {99, 1});
  EXPECT_EQ(Levels(2), (std::vector<int>{99, 10}));

  clock.Advance(kSourceLossAfter);
  input.CheckSources(clock.Now());
  EXPECT_TRUE(input.Stats().lost);
  EXPECT_EQ(input.Stats().sourcesLost, 3u);
  EXPECT_EQ(Levels(2), (std::vector<int>{99, 10}));
}

TEST_F(UniverseInputTest, ArtDmxSequenceRule) {
  UniverseInput& input = Make(ArtNetConfig());
  struct Step {
    std::uint8_t sequence;
    bool counts;
  };
  const std::vector<Step> steps = {{10, true},   {11, true}, {11, false},  // a repeat
                                   {250, false},                           // 17 behind
                                   {247, true},               // 20 behind: the sender started again
                                   {255, true},  {1, true},   // the wrap skips 0
                                   {255, false}, {0, true},   // 0: no check
                                   {200, true},               // after 0, anything
                                   {190, false}, {72, true},  // 128 apart: a restart
                                   {73, true}};
  std::uint8_t level = 1;
  for (const Step& step : steps) {
    const int before = Level();
    SendArtDmx(1, step.sequence, {++level});
    EXPECT_EQ(Level(), step.counts ? level : before) << "sequence " << int(step.sequence);
  }
  EXPECT_EQ(input.Stats().packetsReceived, 9u);
  EXPECT_EQ(input.Stats().packetsDropped, 4u);
}

}  // namespace
}  // namespace kepdmx33
