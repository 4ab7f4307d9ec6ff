// Levels that wait for their sync packet: held until it comes, written in one
// step, and applied at once when sync packets stop for 2.5 s, on a
// hand-moved clock.
#include <gtest/gtest.h>

#include <vector>

#include "card_map.h"
#include "driver/net/net_test_support.h"
#include "net/universe_input.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
namespace card = kepdmx::card;

const Ipv4Address kHost = *ParseIpv4("127.0.0.5");
const std::vector<Ipv4Network> kLoopbackNetwork = {
    {*ParseIpv4("127.0.0.1"), *ParseIpv4("255.0.0.0")}};

Cid CidOf(std::uint8_t n) {
  Cid cid{};
  cid.fill(n);
  return cid;
}

// A dual card running its firmware; the input feeds its second receive area
// from E1.31 universe 9.
class InputSyncTest : public ::testing::Test {
 protected:
  InputSyncTest() {
    dual.InstallOwnImage();
    dual.ResOff();
    InputConfig config;
    config.address = 256;
    config.universe = 1;
    config.netUniverse = 9;
    input = std::make_unique<UniverseInput>(config, dual, kLoopbackNetwork);
  }

  // A data packet of source 1 whose slots all hold level.
  void Data(std::uint8_t level, std::uint16_t syncAddress = 7000, std::uint8_t options = 0) {
    const std::vector<std::uint8_t> slots(4, level);
    E131Data data;
    data.cid = CidOf(1);
    data.sourceName = "desk";
    data.syncAddress = syncAddress;
    data.sequence = dataSequence++;
    data.options = options;
    data.universe = 9;
    data.slots = slots;
    input->OnE131(data, kHost, clock.Now());
  }

  bool Sync(std::uint16_t address = 7000, std::uint8_t source = 1,
            std::optional<std::uint8_t> sequence = std::nullopt) {
    return input->OnE131Sync({CidOf(source), sequence.value_or(syncSequence++), address}, kHost,
                             clock.Now());
  }

  void Pass(std::chrono::milliseconds time) {
    clock.Advance(time);
    input->CheckSources(clock.Now());
  }

  int Level(int ch = 0) const { return dual.Read(card::kInputSecond + ch); }

  test::ManualNetClock clock;
  VirtualCard dual{256, CardModel::kD2};
  std::unique_ptr<UniverseInput> input;
  std::uint8_t dataSequence = 0;
  std::uint8_t syncSequence = 0;
};

TEST_F(InputSyncTest, LevelsWaitForTheirSyncPacketAndLandInOneStep) {
  Data(10);
  EXPECT_EQ(Level(), 0);  // held
  InputStats stats = input->Stats();
  EXPECT_EQ(stats.syncUniverse, 7000);
  EXPECT_TRUE(stats.synchronized);
  EXPECT_EQ(stats.packetsReceived, 1u);

  Data(20);                     // replaces what waits
  EXPECT_FALSE(Sync(7001));     // another sync universe
  EXPECT_FALSE(Sync(7000, 2));  // another source
  EXPECT_EQ(Level(), 0);
  EXPECT_TRUE(Sync());
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(Level(ch), 20);

  // A sync packet the sequence rule refuses releases nothing.
  Data(30);
  EXPECT_TRUE(Sync(7000, 1, syncSequence - 1));
  EXPECT_EQ(Level(), 20);
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Level(), 30);

  // Data naming no sync universe goes to the card at once.
  Data(40, 0);
  EXPECT_EQ(Level(), 40);
  stats = input->Stats();
  EXPECT_EQ(stats.syncUniverse, 0);
  EXPECT_FALSE(stats.synchronized);
  EXPECT_EQ(stats.syncFallbacks, 0u);
}

TEST_F(InputSyncTest, WithForceSynchronizationLevelsFallBackToAtOnceAfterTwoAndAHalfSeconds) {
  Data(10, 7000, kE131ForceSync);
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Level(), 10);

  // The sync packets stop: the held levels wait 2.5 s, then go to the card.
  Data(20, 7000, kE131ForceSync);
  Pass(2400ms);
  EXPECT_EQ(Level(), 10);
  EXPECT_TRUE(input->Stats().synchronized);
  Data(21, 7000, kE131ForceSync);  // still within the 2.5 s of the first held packet
  Pass(100ms);
  EXPECT_EQ(Level(), 21);
  InputStats stats = input->Stats();
  EXPECT_FALSE(stats.synchronized);
  EXPECT_FALSE(stats.syncHeld);
  EXPECT_EQ(stats.syncFallbacks, 1u);
  EXPECT_EQ(stats.syncUniverse, 7000);

  // From now on levels land on arrival ...
  Data(30, 7000, kE131ForceSync);
  EXPECT_EQ(Level(), 30);
  // ... until sync packets come again.
  EXPECT_TRUE(Sync());
  EXPECT_TRUE(input->Stats().synchronized);
  Data(40, 7000, kE131ForceSync);
  EXPECT_EQ(Level(), 30);
  EXPECT_TRUE(Sync());
  EXPECT_EQ(Level(), 40);

  // Lost a second time: counted again.
  Data(50, 7000, kE131ForceSync);
  Pass(2500ms);
  EXPECT_EQ(Level(), 50);
  EXPECT_EQ(input->Stats().syncFallbacks, 2u);
}

TEST_F(InputSyncTest, WithoutForceSynchronizationLevelsStayHeldUntilSyncComesAgain) {
  Data(10);
  EXPECT_TRUE(Sync());
  Data(20);
  Pass(2500ms);
  Data(25);
  Pass(1000ms);
  EXPECT_EQ(Level(), 10);
  InputStats stats = input->Stats();
  EXPECT_FALSE(stats.synchronized);
  EXPECT_TRUE(stats.syncHeld);
  EXPECT_EQ(stats.syncFallbacks, 0u);

  EXPECT_TRUE(Sync());
  EXPECT_EQ(Level(), 25);
  stats = input->Stats();
  EXPECT_TRUE(stats.synchronized);
  EXPECT_FALSE(stats.syncHeld);
}

// Art-Net: an ArtSync from the controller in charge makes its later ArtDmx
// wait for the next one; 4 s without one and they land at once again.
TEST_F(InputSyncTest, ArtSyncFromTheControllerHoldsItsArtDmxUntilTheNext) {
  InputConfig config;
  config.address = 256;
  config.universe = 0;
  config.protocol = NetProtocol::kArtNet;
  config.netUniverse = 3;
  UniverseInput artnet(config, dual, kLoopbackNetwork);
  auto dmx = [&](std::uint8_t level) {
    const std::vector<std::uint8_t> slots(4, level);
    artnet.OnArtDmx({0, 0, 3, slots}, kHost, clock.Now());
  };
  auto level = [&] { return dual.Read(card::kInput); };

  dmx(10);
  EXPECT_EQ(level(), 10);
  EXPECT_FALSE(artnet.OnArtSync(*ParseIpv4("127.0.0.6"), clock.Now()));  // not in charge
  EXPECT_TRUE(artnet.OnArtSync(kHost, clock.Now()));
  dmx(20);
  EXPECT_EQ(level(), 10);
  EXPECT_TRUE(artnet.Stats().synchronized);
  EXPECT_TRUE(artnet.OnArtSync(kHost, clock.Now()));
  EXPECT_EQ(level(), 20);

  // The ArtSync stops: what waits lands after 4 s, and so does what follows.
  dmx(30);
  clock.Advance(3900ms);
  artnet.CheckSources(clock.Now());
  EXPECT_EQ(level(), 20);
  clock.Advance(100ms);
  artnet.CheckSources(clock.Now());
  EXPECT_EQ(level(), 30);
  EXPECT_EQ(artnet.Stats().syncFallbacks, 1u);
  dmx(40);
  EXPECT_EQ(level(), 40);
  EXPECT_EQ(artnet.Stats().syncUniverse, 0);
}

}  // namespace
}  // namespace kepdmx33
