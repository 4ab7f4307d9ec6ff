// E1.31 over IPv6 between two rigs: unicast to ::1 on the loopback interface,
// and multicast to a universe's IPv6 group across a veth pair of a network
// namespace of the test's own (the loopback interface takes no IPv6
// multicast: it has no multicast route). The namespace needs root and ip(8);
// that test skips otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "card_map.h"
#include "net/network_bridge.h"
#include "network/loopback_support.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

using test::Eventually;
using test::FreePort;
namespace card = kepdmx::card;

class E131Ipv6Test : public ::testing::Test {
 protected:
  E131Ipv6Test() : ports{FreePort(), FreePort()} {}

  // Sends one frame of 512 slots of level from the sending rig's D2 at 256,
  // universe 0, through its bridge; the receiving rig's A16 at 288 takes it.
  void SendAndReceive(const RigConfig& sending, const RigConfig& receiving, std::uint8_t level) {
    auto senderRig = Rig::FromConfig(sending);
    auto receiverRig = Rig::FromConfig(receiving);
    VirtualCard& single = *receiverRig->Card(288);
    single.Write(card::kDirection, card::kDirectionReceive);
    single.Start();
    NetworkBridge receiver(receiving, *receiverRig, clock, ports);
    ASSERT_TRUE(receiver.problems().empty()) << receiver.problems().front();
    NetworkBridge sender(sending, *senderRig, clock, ports);
    ASSERT_TRUE(sender.problems().empty()) << sender.problems().front();
    destinations = sender.Stats(256, 0)->output->destinations;

    VirtualCard& dual = *senderRig->Card(256);
    for (int ch = 0; ch < card::kChannels; ++ch) dual.Write(card::kOutput + ch, level);
    dual.Write(card::kParamBlock + 3, 0);
    dual.Write(card::kParamBlock + 4, 1);
    dual.Write(card::kParamBlock + 5, card::kD2SoftRepeat);
    dual.ResOff();
    dual.Write(card::kRepeatMode, card::kD2Trigger);
    EXPECT_TRUE(Eventually([&] { return single.Read(card::kOutputSecond + 255) == level; }));
    input = receiver.Stats(288, 0)->input.value();
    EXPECT_EQ(sender.Stats(256, 0)->output->sendErrors, 0u);
  }

  const SteadyNetClock clock;
  const NetPorts ports;
  std::string destinations;  // the sending output's
  InputStats input;          // the receiving input's, once the levels came
};

TEST_F(E131Ipv6Test, UnicastToLoopback) {
  const RigConfig sending = LoadRigConfig(R"([network]
source_name = "six"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  e131 = 41
  e131_unicast = ["::1"]
)",
                                          "sending.toml");
  const RigConfig receiving = LoadRigConfig(R"([network]
interface = "lo"
[[card]]
address = 288
type = "A16"
firmware = "loaded"
  [[card.input]]
  universe = 0
  e131 = 41
  ipv6 = true
)",
                                            "receiving.toml");
  SendAndReceive(sending, receiving, 33);
  EXPECT_EQ(destinations, "E1.31 41 -> [::1]:" + std::to_string(ports.e131));
  EXPECT_EQ(input.packetsReceived, 1u);
  EXPECT_EQ(input.source, "six (::1)");
}

TEST_F(E131Ipv6Test, MulticastToTheUniversesGroupAcrossAVethPair) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip is not installed";
  // This thread moves to a new namespace; the test's process is its own.
  // Link-local addresses without duplicate detection, so that they hold at once.
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
  ASSERT_EQ(std::system("sysctl -qw net.ipv6.conf.default.accept_dad=0 "
                        "net.ipv6.conf.all.accept_dad=0 && ip link set lo up && "
                        "ip link add kx0 type veth peer name kx1 && "
                        "ip link set kx0 up && ip link set kx1 up"),
            0);
  const RigConfig sending = LoadRigConfig(R"([network]
interface = "kx0"
[[card]]
address = 256
type = "D2"
firmware = "loaded"
  [[card.output]]
  universe = 0
  e131 = 42
  ipv6 = true
)",
                                          "sending.toml");
  const RigConfig receiving = LoadRigConfig(R"([network]
input_interface = "kx1"
[[card]]
address = 288
type = "A16"
firmware = "loaded"
  [[card.input]]
  universe = 0
  e131 = 42
  ipv6 = true
)",
                                            "receiving.toml");
  SendAndReceive(sending, receiving, 44);
  EXPECT_EQ(destinations, "E1.31 42 -> [ff18::8300:2a]:" + std::to_string(ports.e131));
  EXPECT_EQ(input.packetsReceived, 1u);  // the sender's link-local address counts as local
}

}  // namespace
}  // namespace kepdmx33
