// Sources merging at a card over real sockets on the loopback interface: our
// own E1.31 outputs, each with a CID of its own, send to one rig's input, and
// the card's receive area shows the merge slot by slot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "card_map.h"
#include "net/network_bridge.h"
#include "net/network_output.h"
#include "network/loopback_support.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::FreePort;
namespace card = kepdmx::card;

constexpr std::uint16_t kUniverse = 31;

// One of our outputs, sending from a socket of its own.
struct Desk {
  Desk(std::uint8_t id, std::uint8_t priority, const NetClock& clock, const NetPorts& ports)
      : socket(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}}) {
    OutputConfig config;
    config.e131 = kUniverse;
    config.e131Unicast = {*ParseIpv4("127.0.0.1")};
    config.priority = priority;
    config.rate = 1000;
    Cid cid{};
    cid.fill(id);
    output = std::make_unique<NetworkOutput>(config, SourceIdentity{cid, "desk"}, socket, clock,
                                             std::function<void()>{}, ports);
  }
  ~Desk() { output->Close(); }

  void Send(const std::vector<std::uint8_t>& slots, std::uint8_t startCode = 0) {
    Frame frame;
    frame.startCode = startCode;
    frame.slotCount = static_cast<int>(slots.size());
    std::copy(slots.begin(), slots.end(), frame.slots.begin());
    output->OnFrame(frame);
    std::this_thread::sleep_for(2ms);  // past the rate cap of 1000 frames a second
  }

  UdpSocket socket;
  std::unique_ptr<NetworkOutput> output;
};

TEST(MergeLoopbackTest, OurOwnSourcesMergeAtTheCardSlotBySlot) {
  const SteadyNetClock clock;
  const NetPorts ports{FreePort(), FreePort()};
  const RigConfig config = LoadRigConfig(R"([network]
interface = "lo"
address = "127.0.0.1"
[[card]]
address = 288
type = "A16"
firmware = "loaded"
  [[card.input]]
  universe = 0
  e131 = 31
)",
                                         "rig.toml");
  auto rig = Rig::FromConfig(config);
  VirtualCard& single = *rig->Card(288);
  single.Write(card::kDirection, card::kDirectionReceive);
  single.Start();
  NetworkBridge bridge(config, *rig, clock, ports);
  auto levels = [&] {
    std::vector<int> read;
    for (int ch = 0; ch < 4; ++ch) read.push_back(single.Read(card::kOutputSecond + ch));
    return read;
  };
  auto input = [&] { return bridge.Stats(288, 0)->input.value(); };

  Desk left(1, 100, clock, ports), right(2, 100, clock, ports);
  auto high = std::make_unique<Desk>(3, 150, clock, ports);
  left.Send({10, 200, 30, 0});
  right.Send({50, 60, 0, 5});
  EXPECT_TRUE(Eventually([&] { return levels() == std::vector<int>{50, 200, 30, 5}; }));
  EXPECT_EQ(input().merging, 2);

  high->Send({1, 2, 3, 4});
  EXPECT_TRUE(Eventually([&] { return levels() == std::vector<int>{1, 2, 3, 4}; }));
  EXPECT_EQ(input().merging, 1);
  EXPECT_EQ(input().activeSources, 3);

  high.reset();  // its stream ends: the two of equal priority merge again
  EXPECT_TRUE(Eventually([&] { return levels() == std::vector<int>{50, 200, 30, 5}; }));
  EXPECT_EQ(input().sourcesLost, 1u);

  right.Send({0, 0, 200, 200}, kSlotPriorityStartCode);
  EXPECT_TRUE(Eventually([&] { return levels() == std::vector<int>{10, 200, 0, 5}; }));
  const InputStats stats = input();
  EXPECT_TRUE(stats.slotPriorities);
  EXPECT_EQ(stats.merging, 2);
  EXPECT_EQ(stats.mergeMode, MergeMode::kHtp);
  EXPECT_EQ(stats.packetsDropped, 2u);  // the last two of the ended stream's three
}

}  // namespace
}  // namespace kepdmx33
