// Art-Net to a directed broadcast address over the loopback interface, whose
// network 127.0.0.0/8 has the broadcast address 127.255.255.255: the bridge
// finds it from [network] interface, and the output's socket may send there.
// The listener binds to the broadcast address itself, on a port of this
// test's own, so that it takes nothing meant for anyone else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_map.h"
#include "net/network_bridge.h"
#include "network/loopback_support.h"
#include "protocol/artnet_packet.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::FreePort;
namespace card = kepdmx::card;

TEST(ArtNetBroadcast, AnOutputSendsToItsInterfacesBroadcastAddress) {
  const SteadyNetClock clock;
  const NetPorts ports{FreePort(), FreePort()};
  const RigConfig config = LoadRigConfig(R"([network]
interface = "lo"
address = "127.0.0.1"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  artnet = 5
  artnet_broadcast = true
)",
                                         "rig.toml");
  UdpSocket listener(UdpSocket::Options{{*ParseIpv4("127.255.255.255"), ports.artnet}});
  auto rig = Rig::FromConfig(config);
  NetworkBridge bridge(config, *rig, clock, ports);
  ASSERT_TRUE(bridge.problems().empty()) << bridge.problems().front();
  EXPECT_EQ(bridge.Stats(256, 0)->output->destinations,
            "Art-Net 5 -> 127.255.255.255:" + std::to_string(ports.artnet));

  VirtualCard& dual = *rig->Card(256);
  dual.Write(card::kParamBlock + 3, 4);
  dual.Write(card::kParamBlock + 5, card::kD2SoftRepeat);
  dual.ResOff();
  dual.Write(card::kRepeatMode, card::kD2Trigger);
  std::vector<std::uint8_t> buffer(600);
  ASSERT_TRUE(listener.WaitReadable(5s)) << "no ArtDmx at the broadcast address";
  const auto received = listener.ReceiveFrom(buffer);
  ASSERT_TRUE(received);
  buffer.resize(received->size);
  ArtDmx dmx;
  ASSERT_EQ(ParseArtDmx(buffer, dmx), ArtNetRefusal::kNone);
  EXPECT_EQ(dmx.portAddress, 5);
  EXPECT_EQ(received->from.address, *ParseIpv4("127.0.0.1"));
  EXPECT_EQ(bridge.Stats(256, 0)->output->sendErrors, 0u);
}

TEST(ArtNetBroadcast, WithoutANetworkOnTheInterfaceTheOutputIsLeftOff) {
  const SteadyNetClock clock;
  const RigConfig config = LoadRigConfig(R"([network]
interface = "nosuchif0"
[[card]]
address = 256
type = "D2"
  [[card.output]]
  universe = 0
  artnet = 5
  artnet_broadcast = true
  [[card.output]]
  universe = 1
  artnet = 6
  artnet_broadcast = "127.255.255.255"
)",
                                         "rig.toml");
  auto rig = Rig::FromConfig(config);
  NetworkBridge bridge(config, *rig, clock, NetPorts{FreePort(), FreePort()});
  EXPECT_EQ(bridge.problems(),
            (std::vector<std::string>{"rig.toml:6:3: output left off: no IPv4 network on "
                                      "nosuchif0 for artnet_broadcast (interface, line 2)"}));
  EXPECT_FALSE(bridge.Stats(256, 0));
  ASSERT_TRUE(bridge.Stats(256, 1));  // a named address needs no interface
  EXPECT_EQ(bridge.Stats(256, 1)->output->destinations.rfind("Art-Net 6 -> 127.255.255.255:", 0),
            0u);
}

}  // namespace
}  // namespace kepdmx33
