// The network bridge over real sockets on the loopback interface: one rig's
// cards send, another rig's cards receive, on ports of this test's own; where
// inputs listen, what the system refuses; and, as root, two interfaces of a
// network namespace of the test's own.
#include "net/network_bridge.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "card_map.h"
#include "network/loopback_support.h"
#include "protocol/e131_discovery.h"
#include "protocol/e131_packet.h"
#include "protocol/e131_sync.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::FreePort;
namespace card = kepdmx::card;

class LoopbackTest : public ::testing::Test {
 protected:
  LoopbackTest() : ports{FreePort(), FreePort()} {}

  const SteadyNetClock clock;
  const NetPorts ports;
};

TEST_F(LoopbackTest, FramesOfOneRigAreLevelsOfTheOther) {
  const RigConfig sending = LoadRigConfig(R"(
[network]
address = "127.0.0.1"
source_name = "loopback sender"

[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  e131 = 5
  e131_unicast = ["127.0.0.1"]
  [[card.output]]
  universe = 1
  artnet = 6
  artnet_unicast = ["127.0.0.1"]
)",
                                          "sending.toml");
  // The E1.31 input joins its group on lo: nothing of it leaves the machine.
  const RigConfig receiving = LoadRigConfig(R"(
[network]
interface = "lo"
address = "127.0.0.1"

[[card]]
address = 288
type = "A16"
firmware = "loaded"
  [[card.input]]
  universe = 0
  e131 = 5
[[card]]
address = 320
type = "D2"
firmware = "loaded"
  [[card.input]]
  universe = 1
  artnet = 6
  sources = ["127.0.0.1"]
)",
                                            "receiving.toml");
  auto senderRig = Rig::FromConfig(sending);
  auto receiverRig = Rig::FromConfig(receiving);
  VirtualCard& single = *receiverRig->Card(288);
  single.Write(card::kDirection, card::kDirectionReceive);
  single.Start();
  receiverRig->Card(320)->ResOff();
  NetworkBridge receiver(receiving, *receiverRig, clock, ports);
  auto bridge = std::make_unique<NetworkBridge>(sending, *senderRig, clock, ports);

  // The dual card transmits both universes on each trigger.
  VirtualCard& dual = *senderRig->Card(256);
  for (int ch = 0; ch < card::kChannels; ++ch) {
    dual.Write(card::kOutput + ch, 11);
    dual.Write(card::kOutputSecond + ch, 22);
  }
  dual.Write(card::kParamBlock + 3, 0);  // 512 slots: 256 × 1 + 256
  dual.Write(card::kParamBlock + 4, 1);
  dual.Write(card::kParamBlock + 5, card::kD2SoftRepeat);
  dual.ResOff();
  dual.Write(card::kRepeatMode, card::kD2Trigger);

  EXPECT_TRUE(Eventually([&] { return single.Read(card::kOutputSecond + 511) == 11; }));
  VirtualCard& receivingDual = *receiverRig->Card(320);
  EXPECT_TRUE(Eventually([&] { return receivingDual.Read(card::kInputSecond + 511) == 22; }));
  EXPECT_EQ(receivingDual.Read(card::kInput), 0);

  const auto out = bridge->Stats(256, 0);
  ASSERT_TRUE(out && out->output);
  EXPECT_EQ(out->output->packetsSent, 1u);
  EXPECT_EQ(out->output->destinations, "E1.31 5 -> 127.0.0.1:" + std::to_string(ports.e131));
  const auto in = receiver.Stats(288, 0);
  ASSERT_TRUE(in && in->input);
  EXPECT_EQ(in->input->packetsReceived, 1u);
  EXPECT_EQ(in->input->source, "loopback sender (127.0.0.1)");
  EXPECT_EQ(receiver.Stats(320, 1)->input->source, "Art-Net (127.0.0.1)");
  EXPECT_FALSE(receiver.Stats(256, 0));

  // The sending side goes away: its E1.31 stream ends, and the receiver loses
  // the source at once rather than after 2.5 s; the levels stay.
  bridge.reset();
  EXPECT_TRUE(Eventually([&] { return receiver.Stats(288, 0)->input->lost; }));
  const InputStats ended = receiver.Stats(288, 0)->input.value();
  EXPECT_EQ(ended.sourcesLost, 1u);
  EXPECT_EQ(single.Read(card::kOutputSecond), 11);
}

// A tick that refreshes two universes of one sync universe: on the wire both
// data packets come first, then one sync packet; the receiving rig's levels
// wait for it.
TEST_F(LoopbackTest, TheSyncPacketFollowsBothUniversesOfATick) {
  const RigConfig sending = LoadRigConfig(R"(
[network]
address = "127.0.0.1"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  e131 = 5
  e131_unicast = ["127.0.0.1", "127.0.0.2"]
  sync = 7000
  [[card.output]]
  universe = 1
  e131 = 6
  e131_unicast = ["127.0.0.2"]
  sync = 7000
)",
                                          "sending.toml");
  const RigConfig receiving = LoadRigConfig(R"(
[network]
interface = "lo"
address = "127.0.0.1"
[[card]]
address = 288
type = "A16"
firmware = "loaded"
  [[card.input]]
  universe = 0
  e131 = 5
)",
                                            "receiving.toml");
  auto senderRig = Rig::FromConfig(sending);
  auto receiverRig = Rig::FromConfig(receiving);
  VirtualCard& single = *receiverRig->Card(288);
  single.Write(card::kDirection, card::kDirectionReceive);
  single.Start();
  NetworkBridge receiver(receiving, *receiverRig, clock, ports);
  // What reaches 127.0.0.2, in order.
  UdpSocket wire(UdpSocket::Options{{*ParseIpv4("127.0.0.2"), ports.e131}});
  NetworkBridge bridge(sending, *senderRig, clock, ports);

  VirtualCard& dual = *senderRig->Card(256);
  for (int ch = 0; ch < card::kChannels; ++ch) {
    dual.Write(card::kOutput + ch, 11);
    dual.Write(card::kOutputSecond + ch, 22);
  }
  dual.Write(card::kParamBlock + 3, 0);  // 512 slots: 256 × 1 + 256
  dual.Write(card::kParamBlock + 4, 1);
  dual.Write(card::kParamBlock + 5, card::kD2SoftRepeat);
  dual.ResOff();
  bridge.BeginTick();
  dual.Write(card::kRepeatMode, card::kD2Trigger);
  bridge.EndTick();

  std::vector<std::string> seen;
  std::array<std::uint8_t, 1500> buffer;
  ASSERT_TRUE(Eventually([&] {
    while (const auto received = wire.ReceiveFrom(buffer)) {
      const auto datagram = std::span<const std::uint8_t>(buffer.data(), received->size);
      E131Data data;
      E131Sync sync;
      if (ParseE131Data(datagram, data) == E131Refusal::kNone) {
        seen.push_back("data " + std::to_string(data.universe) + " sync " +
                       std::to_string(data.syncAddress));
      } else if (ParseE131Sync(datagram, sync) == E131SyncRefusal::kNone) {
        seen.push_back("sync " + std::to_string(sync.syncAddress));
      }
    }
    return seen.size() >= 3;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"data 5 sync 7000", "data 6 sync 7000", "sync 7000"}));

  EXPECT_TRUE(Eventually([&] { return single.Read(card::kOutputSecond + 511) == 11; }));
  const InputStats in = receiver.Stats(288, 0)->input.value();
  EXPECT_EQ(in.syncUniverse, 7000);
  EXPECT_TRUE(in.synchronized);
  const OutputStats out = bridge.Stats(256, 1)->output.value();
  EXPECT_EQ(out.syncUniverse, 7000);
  EXPECT_EQ(out.syncPacketsSent, 1u);
}

// An E1.31 packet for our universe.
std::vector<std::uint8_t> E131Packet(std::uint16_t universe, std::uint8_t sequence,
                                     std::uint8_t level, const Cid& cid = {7, 7, 7}) {
  const std::vector<std::uint8_t> slots(4, level);
  E131Data data;
  data.cid = cid;
  data.sourceName = "loopback desk";
  data.universe = universe;
  data.sequence = sequence;
  data.slots = slots;
  std::vector<std::uint8_t> packet(kE131MaxPacketSize);
  packet.resize(BuildE131Data(data, packet));
  return packet;
}

// A batch leaves in its order; a datagram the system refuses in the middle
// (broadcast, which this socket may not send) is counted as refused and the
// rest still leave.
TEST_F(LoopbackTest, ABatchLeavesInOrderPastARefusedDatagram) {
  UdpSocket receiver(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  const Endpoint to = receiver.LocalEndpoint();
  UdpSocket sender(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  const std::vector<std::vector<std::uint8_t>> bytes = {{1}, {2, 2}, {3, 3, 3}, {4}, {5}};
  std::vector<BatchDatagram> batch;
  for (const auto& datagram : bytes) batch.push_back({datagram, to});
  batch[2].to = {*ParseIpv4("255.255.255.255"), to.port};
  for (BatchDatagram& datagram : batch) datagram.sent = !datagram.sent;  // set either way
  sender.SendBatch(batch);
  std::vector<bool> sent;
  for (const BatchDatagram& datagram : batch) sent.push_back(datagram.sent);
  EXPECT_EQ(sent, (std::vector<bool>{true, true, false, true, true}));

  std::vector<std::uint8_t> buffer(16);
  std::vector<std::uint8_t> firsts;
  while (firsts.size() < 4 && receiver.WaitReadable(5s)) {
    while (const auto datagram = receiver.ReceiveFrom(buffer)) firsts.push_back(buffer[0]);
  }
  EXPECT_EQ(firsts, (std::vector<std::uint8_t>{1, 2, 4, 5}));
}

// The wait for several sockets tells which of them have a datagram waiting.
TEST_F(LoopbackTest, WaitingForSeveralSocketsTellsWhichHaveADatagram) {
  UdpSocket first(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  UdpSocket second(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  UdpSocket third(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  UdpSocket sender(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  UdpSocket* const sockets[] = {&first, &second, &third};
  bool ready[] = {true, true, true};
  EXPECT_FALSE(UdpSocket::WaitAnyReadable(sockets, 0ms, ready));
  EXPECT_FALSE(ready[0] || ready[1] || ready[2]);

  const std::uint8_t datagram[] = {1};
  ASSERT_TRUE(sender.SendTo(datagram, second.LocalEndpoint()));
  ASSERT_TRUE(UdpSocket::WaitAnyReadable(sockets, 5s, ready));
  EXPECT_FALSE(ready[0]);
  EXPECT_TRUE(ready[1]);
  EXPECT_FALSE(ready[2]);
}

// A receiving thread without inputs (the CID watch alone) waits
// kIdleWakeEvery between datagrams: it still takes them at once, and Stop
// wakes it rather than waiting that long.
TEST_F(LoopbackTest, AReceivingThreadWithoutInputsTakesDatagramsAndStopsAtOnce) {
  const Cid own = StableCid("watch");
  CidWatch watch(own, {9}, [](const Endpoint&) { return false; });
  NetworkInput input(NetProtocol::kE131, {}, clock, nullptr, ArtNetNode{}, &watch);
  UdpSocket listener(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  UdpSocket sender(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  input.Start({{&listener, 0}});
  sender.SendTo(E131Packet(9, 0, 50, own), listener.LocalEndpoint());
  EXPECT_TRUE(Eventually([&] { return watch.Conflict(9, clock.Now()).packets == 1; }));

  std::this_thread::sleep_for(50ms);  // waiting again
  const auto stopping = std::chrono::steady_clock::now();
  input.Stop();
  // Far below the idle wait, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, kIdleWakeEvery * 3 / 4);
}

// The configuration names 127.0.0.1 on lo: unicast to another local address
// (127.0.0.2, on lo as well) does not reach the input.
// The hardware address of each interface, as ArtPollReply names it: the one
// the system shows in /sys/class/net, zeros for the loopback interface.
TEST(LocalInterfaces, NameTheirHardwareAddresses) {
  int checked = 0;
  for (const InterfaceAddresses& interface : LocalInterfaces()) {
    std::ifstream file("/sys/class/net/" + interface.name + "/address");
    std::string shown;
    if (!(file >> shown) || shown.size() != 17) continue;  // not an Ethernet-like address
    char text[18];
    const auto& m = interface.mac;
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    EXPECT_EQ(text, shown) << interface.name;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(LoopbackTest, TheE131InputListensOnlyAtTheConfiguredAddress) {
  const RigConfig config = LoadRigConfig(R"(
[network]
interface = "lo"
address = "127.0.0.1"
[[card]]
address = 288
type = "A16"
firmware = "loaded"
  [[card.input]]
  universe = 0
  e131 = 77
)",
                                         "rig.toml");
  auto rig = Rig::FromConfig(config);
  VirtualCard& single = *rig->Card(288);
  single.Write(card::kDirection, card::kDirectionReceive);
  single.Start();
  NetworkBridge bridge(config, *rig, clock, ports);
  UdpSocket desk(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  desk.SendTo(E131Packet(77, 0, 20), {*ParseIpv4("127.0.0.2"), ports.e131});
  desk.SendTo(E131Packet(77, 1, 10), {*ParseIpv4("127.0.0.1"), ports.e131});
  EXPECT_TRUE(Eventually([&] { return single.Read(card::kOutputSecond) == 10; }));
  EXPECT_EQ(bridge.Stats(288, 0)->input->packetsReceived, 1u);
  EXPECT_EQ(bridge.Stats(288, 0)->inputSocket.ignored, 0u);
}

// What the system refuses leaves off the entries that need it, each named by
// its line: a multicast output without its interface, an input whose port
// another program holds. The rest of the network goes on: here a unicast
// output whose frames come back into the dual card's receive area.
TEST_F(LoopbackTest, ARefusedSettingLeavesOffOnlyTheEntriesThatNeedIt) {
  const RigConfig config = LoadRigConfig(R"([network]
interface = "nosuchif0"
input_interface = "lo"
address = "127.0.0.1"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  e131 = 5
  [[card.output]]
  universe = 1
  e131 = 6
  e131_unicast = ["127.0.0.1"]
  [[card.input]]
  universe = 0
  e131 = 6
[[card]]
address = 288
type = "A16"
  [[card.input]]
  universe = 0
  artnet = 8
)",
                                         "rig.toml");
  UdpSocket holder(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), ports.artnet}});
  auto rig = Rig::FromConfig(config);
  VirtualCard& dual = *rig->Card(256);
  NetworkBridge bridge(config, *rig, clock, ports);
  EXPECT_EQ(bridge.problems(),
            (std::vector<std::string>{
                "rig.toml:9:3: output left off: no network interface \"nosuchif0\" (interface, "
                "line 2)",
                "rig.toml:22:3: input left off: port " + std::to_string(ports.artnet) +
                    " at 127.0.0.1 is taken: another program listens there; share_ports = true "
                    "in [network] shares it with programs that share it too"}));
  EXPECT_FALSE(bridge.Stats(256, 0)->output);
  EXPECT_FALSE(bridge.Stats(288, 0));

  for (int ch = 0; ch < card::kChannels; ++ch) dual.Write(card::kOutputSecond + ch, 33);
  dual.Write(card::kParamBlock + 3, 0);
  dual.Write(card::kParamBlock + 4, 1);
  dual.Write(card::kParamBlock + 5, card::kD2SoftRepeat);
  dual.ResOff();
  dual.Write(card::kRepeatMode, card::kD2Trigger);
  EXPECT_TRUE(Eventually([&] { return dual.Read(card::kInput + 511) == 33; }));
}

// A second instance on the same ports is told so, rather than taking the
// first one's unicast; with share_ports both ask to share and both bind.
TEST_F(LoopbackTest, InputPortsAreOursAloneUnlessTheConfigurationShares) {
  const std::string text = R"([network]
interface = "lo"
address = "127.0.0.1"
[[card]]
address = 256
type = "D2"
  [[card.input]]
  universe = 0
  e131 = 12
  [[card.input]]
  universe = 1
  artnet = 12
)";
  const RigConfig config = LoadRigConfig(text, "rig.toml");
  auto rig = Rig::FromConfig(config);
  auto second = Rig::FromConfig(config);
  {
    NetworkBridge first(config, *rig, clock, ports);
    EXPECT_TRUE(first.problems().empty());
    NetworkBridge again(config, *second, clock, ports);
    const std::string taken =
        " at 127.0.0.1 is taken: another program listens there; share_ports = true in "
        "[network] shares it with programs that share it too";
    EXPECT_EQ(again.problems(),
              (std::vector<std::string>{
                  "rig.toml:7:3: input left off: port " + std::to_string(ports.e131) + taken,
                  "rig.toml:10:3: input left off: port " + std::to_string(ports.artnet) + taken}));
  }
  const RigConfig sharing =
      LoadRigConfig(std::string(text).insert(10, "share_ports = true\n"), "rig.toml");
  NetworkBridge first(sharing, *rig, clock, ports);
  NetworkBridge again(sharing, *second, clock, ports);
  EXPECT_TRUE(first.problems().empty());
  EXPECT_TRUE(again.problems().empty());
}

// A group joined with a source kept out: what that source sends there does not
// arrive, what another source sends does.
TEST_F(LoopbackTest, ASourceKeptOutOfAGroupIsNotHeardThere) {
  const Ipv4Address group = E131Group(61);
  const NetInterface lo = ResolveInterface("lo");
  UdpSocket::Options options;
  options.bind = {group, ports.e131};
  options.allGroups = false;
  UdpSocket listener(options);
  listener.JoinGroup(group, lo);
  ASSERT_EQ(listener.BlockSource(group, lo, *ParseIpv4("127.0.0.1")), 0);
  UdpSocket here(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  UdpSocket there(UdpSocket::Options{{*ParseIpv4("127.0.0.2"), 0}});
  here.SetMulticastInterface(lo);
  there.SetMulticastInterface(lo);
  const std::uint8_t kept[] = {1};
  const std::uint8_t heard[] = {2};
  ASSERT_TRUE(here.SendTo(kept, {group, ports.e131}));
  ASSERT_TRUE(there.SendTo(heard, {group, ports.e131}));
  // Both went out in this order; only the second is there.
  ASSERT_TRUE(listener.WaitReadable(5000ms));
  std::array<std::uint8_t, 16> buffer{};
  const auto got = listener.ReceiveFrom(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size, 1u);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(got->from, there.LocalEndpoint());
  EXPECT_FALSE(listener.WaitReadable(0ms));
}

// What comes back to the outputs: the watch for our CID keeps our own address
// out of the group we multicast to, so the system does not loop our packets
// back to it; another host that sends our CID on a universe we send is a
// conflict, named by its address; a unicast destination where nobody listens
// refuses, and says so.
TEST_F(LoopbackTest, TheOutputsHearOurCidFromOthersAndRefusals) {
  const RigConfig config = LoadRigConfig(R"([network]
interface = "lo"
address = "127.0.0.1"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  e131 = 21
  [[card.output]]
  universe = 1
  e131 = 22
  e131_unicast = ["127.0.0.1"]
)",
                                         "rig.toml");
  auto rig = Rig::FromConfig(config);
  NetworkBridge bridge(config, *rig, clock, ports);
  ASSERT_TRUE(bridge.problems().empty()) << bridge.problems().front();
  auto stats = [&](int universe) { return bridge.Stats(256, universe).value(); };
  EXPECT_TRUE(stats(0).ownCid.watched);
  EXPECT_TRUE(stats(1).ownCid.watched);  // its group, though sent by unicast
  EXPECT_TRUE(stats(0).ownCid.filtered);
  EXPECT_TRUE(stats(1).ownCid.filtered);
  EXPECT_TRUE(stats(0).ownCid.blocked);
  EXPECT_FALSE(stats(1).ownCid.blocked);  // nothing of ours goes to its group

  // One frame on each universe.
  VirtualCard& dual = *rig->Card(256);
  dual.Write(card::kParamBlock + 3, 4);
  dual.Write(card::kParamBlock + 5, card::kD2SoftRepeat);
  dual.ResOff();
  dual.Write(card::kRepeatMode, card::kD2Trigger);
  EXPECT_TRUE(Eventually([&] { return stats(0).output->packetsSent == 1; }));
  EXPECT_TRUE(Eventually([&] { return stats(1).refusal.refusing == 1; }));
  const RefusalStats refusal = stats(1).refusal;
  EXPECT_EQ(refusal.destination, "E1.31 to 127.0.0.1:" + std::to_string(ports.e131));
  EXPECT_EQ(refusal.error, "Connection refused");
  EXPECT_EQ(stats(0).refusal.refusing, 0);
  EXPECT_EQ(stats(0).refusal.destination, "");

  // Another host: 127.0.0.2 is no address our sockets send from.
  UdpSocket stranger(UdpSocket::Options{{*ParseIpv4("127.0.0.2"), 0}});
  stranger.SetMulticastInterface(ResolveInterface("lo"));
  stranger.SendTo(E131Packet(21, 0, 50, bridge.cid()), {E131Group(21), ports.e131});
  EXPECT_TRUE(Eventually([&] { return stats(0).ownCid.conflict; }));
  const OwnCidStats own = stats(0).ownCid;
  EXPECT_EQ(own.source, FormatEndpoint(stranger.LocalEndpoint()));
  EXPECT_EQ(own.packets, 1u);
  EXPECT_EQ(own.echoes, 0u);  // our frame went before the stranger's packet
  EXPECT_FALSE(stats(1).ownCid.conflict);
}

// A second bridge on this machine with our CID sends from our address, which
// the watch keeps out of the groups: its discovery pages name it at once.
TEST_F(LoopbackTest, ASecondSourceHereWithOurCidIsHeardInItsDiscoveryPages) {
  const RigConfig config = LoadRigConfig(R"([network]
interface = "lo"
address = "127.0.0.1"
cid = "5d2f3a1e-8c4b-4f6a-9e0d-7b1c2a3d4e5f"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  e131 = 25
  [[card.output]]
  universe = 1
  e131 = 26
)",
                                         "rig.toml");
  auto rig = Rig::FromConfig(config);
  auto twin = Rig::FromConfig(config);
  NetworkBridge bridge(config, *rig, clock, ports);
  ASSERT_TRUE(bridge.problems().empty()) << bridge.problems().front();
  auto ownCid = [&](int universe) { return bridge.Stats(256, universe).value().ownCid; };
  ASSERT_TRUE(ownCid(0).blocked);
  EXPECT_TRUE(Eventually([&] { return bridge.Discovery().packetsReceived >= 1; }));
  EXPECT_FALSE(ownCid(0).conflict);  // our own pages

  NetworkBridge second(config, *twin, clock, ports);
  EXPECT_TRUE(Eventually([&] { return ownCid(0).conflict && ownCid(1).conflict; }));
  EXPECT_EQ(ownCid(0).source.rfind("127.0.0.1:", 0), 0u) << ownCid(0).source;
}

// Universe discovery: a bridge that sends E1.31 multicast announces its
// universes, another bridge that only listens lists it, a crafted page of a
// desk too; the announcing bridge hears itself and marks it as its own.
TEST_F(LoopbackTest, DiscoveryListsTheSourcesThatAnnounceTheirUniverses) {
  const RigConfig announcing = LoadRigConfig(R"([network]
interface = "lo"
address = "127.0.0.1"
source_name = "announcer"
[[card]]
address = 256
type = "D2"
  [[card.output]]
  universe = 0
  e131 = 33
  [[card.output]]
  universe = 1
  e131 = 31
)",
                                             "announcing.toml");
  const RigConfig listening = LoadRigConfig(R"([network]
interface = "lo"
discovery = true
[[card]]
address = 288
type = "A16"
)",
                                            "listening.toml");
  auto listenerRig = Rig::FromConfig(listening);
  NetworkBridge listener(listening, *listenerRig, clock, ports);
  ASSERT_TRUE(listener.problems().empty()) << listener.problems().front();
  auto announcerRig = Rig::FromConfig(announcing);
  NetworkBridge announcer(announcing, *announcerRig, clock, ports);
  ASSERT_TRUE(announcer.problems().empty()) << announcer.problems().front();

  auto named = [](const DiscoveryStats& stats, const std::string& name) {
    const auto found = std::ranges::find(stats.sources, name, &DiscoveredSource::name);
    return found == stats.sources.end() ? std::optional<DiscoveredSource>{} : *found;
  };
  ASSERT_TRUE(Eventually([&] { return named(listener.Discovery(), "announcer").has_value(); }));
  const DiscoveredSource heard = *named(listener.Discovery(), "announcer");
  EXPECT_EQ(heard.cid, announcer.cid());
  EXPECT_EQ(heard.universes, (std::vector<std::uint16_t>{31, 33}));
  EXPECT_FALSE(heard.ours);
  EXPECT_EQ(heard.from.address, *ParseIpv4("127.0.0.1"));

  ASSERT_TRUE(Eventually([&] { return !announcer.Discovery().sources.empty(); }));
  const DiscoveryStats own = announcer.Discovery();
  EXPECT_TRUE(own.announcing);
  EXPECT_TRUE(own.listening);
  EXPECT_EQ(own.packetsSent, 1u);
  EXPECT_TRUE(own.sources.front().ours);
  EXPECT_FALSE(listener.Discovery().announcing);

  UdpSocket desk(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  desk.SetMulticastInterface(ResolveInterface("lo"));
  for (const auto& page : BuildE131DiscoveryPages({9, 9, 9}, "desk", {1, 2, 3, 4, 7})) {
    desk.SendTo(page, E131DiscoveryDestination(ports.e131));
  }
  ASSERT_TRUE(Eventually([&] { return named(listener.Discovery(), "desk").has_value(); }));
  EXPECT_EQ(named(listener.Discovery(), "desk")->from, desk.LocalEndpoint());
  EXPECT_EQ(named(listener.Discovery(), "desk")->universes,
            (std::vector<std::uint16_t>{1, 2, 3, 4, 7}));
}

// Two interfaces of a network namespace of this test's own: a veth pair kx0
// (10.77.0.1/24, 10.77.1.2/24) and kx1 (10.77.1.1/24), where the inputs
// listen. Needs root and ip(8); skips otherwise.
class NamespaceTest : public LoopbackTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip is not installed";
    // This thread, and the threads and programs it starts, move to a new
    // namespace; the test's process is its own.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    ASSERT_EQ(std::system("ip link set lo up && ip link add kx0 type veth peer name kx1 && "
                          "ip link set kx0 up && ip link set kx1 up && "
                          "ip addr add 10.77.0.1/24 dev kx0 && ip addr add 10.77.1.2/24 dev kx0 && "
                          "ip addr add 10.77.1.1/24 dev kx1 && "
                          "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.kx1.rp_filter=0 "
                          "net.ipv4.conf.kx1.accept_local=1"),
              0);
  }
};

// Multicast sent out of kx0 comes in on kx1 (over the pair) and on kx0 (the
// local copy): the input takes the one on kx1 only. Without sources it takes
// senders on kx1's network (10.77.1.0/24) only, unless it accepts any.
TEST_F(NamespaceTest, InputsTakeWhatComesInOnTheirInterfaceFromItsNetwork) {
  const RigConfig config = LoadRigConfig(R"([network]
input_interface = "kx1"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
model = "fast"
  [[card.input]]
  universe = 0
  e131 = 9
  [[card.input]]
  universe = 1
  e131 = 10
  accept = "any"
)",
                                         "rig.toml");
  auto rig = Rig::FromConfig(config);
  VirtualCard& dual = *rig->Card(256);
  dual.ResOff();
  NetworkBridge bridge(config, *rig, clock, ports);
  ASSERT_TRUE(bridge.problems().empty()) << bridge.problems().front();
  UdpSocket far(UdpSocket::Options{{*ParseIpv4("10.77.0.1"), 0}});
  far.SetMulticastInterface(ResolveInterface("kx0"));
  UdpSocket near(UdpSocket::Options{{*ParseIpv4("10.77.1.2"), 0}});
  near.SetMulticastInterface(ResolveInterface("kx0"));
  // Another program listens to group 10 on kx0: now a local copy of what goes
  // out there comes in on kx0 too.
  UdpSocket other(UdpSocket::Options{{Ipv4Address{}, 0}});
  other.JoinGroup(E131Group(10), ResolveInterface("kx0"));
  auto input = [&](int universe) { return bridge.Stats(256, universe)->input.value(); };

  far.SendTo(E131Packet(10, 0, 40), {E131Group(10), ports.e131});
  EXPECT_TRUE(Eventually([&] { return dual.Read(card::kInputSecond) == 40; }));
  far.SendTo(E131Packet(9, 0, 50), {E131Group(9), ports.e131});             // not on kx1's network
  near.SendTo(E131Packet(9, 1, 60), {E131Group(9), ports.e131});            // on it
  far.SendTo(E131Packet(9, 2, 70), {*ParseIpv4("10.77.1.1"), ports.e131});  // unicast, not on it
  near.SendTo(E131Packet(10, 1, 80), {*ParseIpv4("10.77.1.1"), ports.e131});
  EXPECT_TRUE(Eventually([&] { return dual.Read(card::kInputSecond) == 80; }));
  // The two universes come in on sockets of their own: either may be first.
  EXPECT_TRUE(Eventually([&] { return dual.Read(card::kInput) == 60; }));
  EXPECT_TRUE(Eventually([&] { return input(0).packetsReceived + input(0).packetsDropped == 3; }));
  EXPECT_EQ(input(1).packetsReceived, 2u);
  EXPECT_EQ(input(1).packetsDropped, 0u);  // the local copy on kx0 never came in
  EXPECT_EQ(input(0).packetsReceived, 1u);
  EXPECT_EQ(input(0).packetsDropped, 2u);
}

}  // namespace
}  // namespace kepdmx33
