// The network bridge over real sockets on the loopback interface: one rig's
// cards send, another rig's cards receive, on ports of this test's own.
#include "kepdmx33/network_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kepdmx/card_map.h"
#include "kepdmx33/rig.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
namespace card = kepdmx::card;

// A port no socket holds right now.
std::uint16_t FreePort() {
  UdpSocket probe(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  return probe.LocalEndpoint().port;
}

// Waits up to 5 s for done; the loopback delivers within milliseconds.
bool Eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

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

TEST_F(LoopbackTest, RefusedSettingsAreNamedByTheirLine) {
  const RigConfig config = LoadRigConfig(R"([network]
interface = "nosuchif0"
[[card]]
address = 256
type = "D2"
  [[card.output]]
  universe = 0
  e131 = 5
)",
                                         "rig.toml");
  auto rig = Rig::FromConfig(config);
  try {
    NetworkBridge bridge(config, *rig, clock, ports);
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()), "rig.toml:2:13: no network interface \"nosuchif0\"");
  }
}

}  // namespace
}  // namespace kepdmx33
