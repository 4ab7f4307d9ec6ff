// A receiving socket's work without the socket: every datagram checked and
// handed to the inputs it is for, and the Art-Net node answering and
// announcing itself.
#include "net/network_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_map.h"
#include "driver/net/net_test_support.h"
#include "protocol/e131_sync.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::At;
namespace card = kepdmx::card;

using Bytes = std::vector<std::uint8_t>;

Bytes E131Packet(std::uint16_t universe, std::uint8_t level, std::uint32_t rootVector = 4) {
  const Bytes slots(8, level);
  E131Data data;
  data.sourceName = "desk";
  data.universe = universe;
  data.slots = slots;
  Bytes packet(kE131MaxPacketSize);
  packet.resize(BuildE131Data(data, packet));
  packet[21] = static_cast<std::uint8_t>(rootVector);
  return packet;
}

Bytes ArtDmxPacket(std::uint16_t portAddress, std::uint8_t level) {
  const Bytes slots(8, level);
  Bytes packet(kArtDmxMaxPacketSize);
  packet.resize(BuildArtDmx({1, 0, portAddress, slots}, packet));
  return packet;
}

const std::vector<Ipv4Network> kLoopbackNetwork = {
    {*ParseIpv4("127.0.0.1"), *ParseIpv4("255.0.0.0")}};

const Bytes kArtPoll = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0, 14, 0, 0};

class NetworkInputTest : public ::testing::Test {
 protected:
  NetworkInputTest() {
    dual.InstallOwnImage();
    dual.ResOff();
  }

  std::unique_ptr<UniverseInput> Input(int universe, NetProtocol protocol, std::uint16_t net,
                                       std::vector<Ipv4Address> sources = {}) {
    InputConfig config;
    config.address = 256;
    config.universe = universe;
    config.protocol = protocol;
    config.netUniverse = net;
    config.sources = std::move(sources);
    return std::make_unique<UniverseInput>(config, dual, kLoopbackNetwork);
  }

  test::ManualNetClock clock;
  test::RecordingSender replies;
  VirtualCard dual{256, CardModel::kD2};
  const Endpoint from = At("127.0.0.1", 40000);
};

TEST_F(NetworkInputTest, E131PacketsGoToTheirUniverseTheRestIsCounted) {
  auto first = Input(0, NetProtocol::kE131, 9);
  auto second = Input(1, NetProtocol::kE131, 10);
  NetworkInput socket(NetProtocol::kE131, {first.get(), second.get()}, clock, nullptr);

  socket.OnDatagram(E131Packet(9, 33), from);
  socket.OnDatagram(E131Packet(10, 44), from);
  EXPECT_EQ(dual.Read(card::kInput), 33);
  EXPECT_EQ(dual.Read(card::kInputSecond), 44);

  socket.OnDatagram(E131Packet(11, 55), from);    // no input for it
  socket.OnDatagram(E131Packet(9, 66, 8), from);  // not a data packet
  Bytes cut = E131Packet(9, 77);
  cut.pop_back();
  socket.OnDatagram(cut, from);  // a length that does not add up
  socket.OnDatagram(E131Packet(9, 88), from, /*truncated=*/true);
  socket.OnDatagram(ArtDmxPacket(9, 99), from);  // the other protocol
  EXPECT_EQ(dual.Read(card::kInput), 33);
  EXPECT_EQ(socket.Stats().ignored, 2u);
  EXPECT_EQ(socket.Stats().malformed, 3u);
  EXPECT_EQ(first->Stats().packetsReceived, 1u);
}

// Sync packets go to every E1.31 input; the one whose levels wait for that
// sync universe takes them to the card.
TEST_F(NetworkInputTest, SyncPacketsReleaseTheLevelsThatWaitForThem) {
  auto first = Input(0, NetProtocol::kE131, 9);
  auto second = Input(1, NetProtocol::kE131, 10);
  NetworkInput socket(NetProtocol::kE131, {first.get(), second.get()}, clock, nullptr);
  Bytes waiting = E131Packet(9, 33);
  waiting[109] = 0x1B, waiting[110] = 0x58;  // sync universe 7000
  socket.OnDatagram(waiting, from);
  socket.OnDatagram(E131Packet(10, 44), from);
  EXPECT_EQ(dual.Read(card::kInput), 0);
  EXPECT_EQ(dual.Read(card::kInputSecond), 44);

  Bytes sync(kE131SyncSize);
  BuildE131Sync({Cid{}, 0, 7001}, sync);
  socket.OnDatagram(sync, from);  // for no input
  EXPECT_EQ(socket.Stats().ignored, 1u);
  BuildE131Sync({Cid{}, 1, 7000}, sync);
  Bytes spoilt = sync;
  spoilt[45] = 0;
  spoilt[46] = 0;  // address 0
  socket.OnDatagram(spoilt, from);
  EXPECT_EQ(socket.Stats().malformed, 1u);
  EXPECT_EQ(dual.Read(card::kInput), 0);
  socket.OnDatagram(sync, from);
  EXPECT_EQ(dual.Read(card::kInput), 33);
  EXPECT_EQ(socket.Stats().ignored, 1u);
}

TEST_F(NetworkInputTest, TickLosesSilentSources) {
  auto input = Input(0, NetProtocol::kE131, 9);
  NetworkInput socket(NetProtocol::kE131, {input.get()}, clock, nullptr);
  socket.OnDatagram(E131Packet(9, 33), from);
  clock.Advance(2500ms);
  socket.Tick();
  EXPECT_TRUE(input->Stats().lost);
  EXPECT_EQ(dual.Read(card::kInput), 33);
}

TEST_F(NetworkInputTest, ArtNetNodeTakesItsPortAddressesAndAnswersPolls) {
  auto first = Input(0, NetProtocol::kArtNet, 0x0101);
  auto second = Input(1, NetProtocol::kArtNet, 0x0002);
  ArtNetNode node;
  node.address = *ParseIpv4("127.0.0.2");
  node.mac = {2, 0, 0, 0, 0, 9};
  NetworkInput socket(NetProtocol::kArtNet, {first.get(), second.get()}, clock, &replies, node);

  socket.OnDatagram(ArtDmxPacket(0x0101, 12), from);
  socket.OnDatagram(ArtDmxPacket(0x0002, 34), from);
  socket.OnDatagram(ArtDmxPacket(0x0003, 56), from);
  EXPECT_EQ(dual.Read(card::kInput), 12);
  EXPECT_EQ(dual.Read(card::kInputSecond), 34);

  socket.OnDatagram(kArtPoll, from);
  const auto sent = replies.Take();
  ASSERT_EQ(sent.size(), 2u);  // one reply per port
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Bytes& reply = sent[i].bytes;
    EXPECT_EQ(sent[i].to, At("127.0.0.1", 6454));
    ASSERT_EQ(reply.size(), kArtPollReplySize);
    EXPECT_EQ(ArtNetOpCode(reply), kOpPollReply);
    EXPECT_EQ(Bytes(reply.begin() + 10, reply.begin() + 14), (Bytes{127, 0, 0, 2}));
    EXPECT_EQ(reply[211], i + 1);  // BindIndex
    EXPECT_EQ(Bytes(reply.begin() + 201, reply.begin() + 207), (Bytes{2, 0, 0, 0, 0, 9}));
    EXPECT_EQ(reply[182], 0x80);  // data arriving on both
  }
  EXPECT_EQ(sent[0].bytes[18], 0x01);
  EXPECT_EQ(sent[0].bytes[190], 0x01);
  EXPECT_EQ(sent[1].bytes[18], 0x00);
  EXPECT_EQ(sent[1].bytes[190], 0x02);
  // Each reply counts in the NodeReport.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[1].bytes[108])),
            "#0001 [0002] kepdmx ok");

  Bytes reply = sent[0].bytes;  // another node's reply: not for us
  socket.OnDatagram(reply, from);
  Bytes shortPoll(kArtPoll.begin(), kArtPoll.end() - 1);
  socket.OnDatagram(shortPoll, from);
  socket.OnDatagram(Bytes{'n', 'o', 'i', 's', 'e'}, from);
  EXPECT_TRUE(replies.Take().empty());
  EXPECT_EQ(socket.Stats().ignored, 2u);  // port-address 3 and the reply
  EXPECT_EQ(socket.Stats().malformed, 2u);
}

TEST_F(NetworkInputTest, ArtNetNodeAnnouncesItselfToItsSourcesEveryThreeSeconds) {
  auto input =
      Input(0, NetProtocol::kArtNet, 4, {*ParseIpv4("127.0.0.1"), *ParseIpv4("127.0.0.3")});
  NetworkInput socket(NetProtocol::kArtNet, {input.get()}, clock, &replies);
  socket.Tick();
  auto sent = replies.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].to, At("127.0.0.1", 6454));
  EXPECT_EQ(sent[1].to, At("127.0.0.3", 6454));
  // Without an address of its own, the node names the one that reaches the listener.
  EXPECT_EQ(Bytes(sent[1].bytes.begin() + 10, sent[1].bytes.begin() + 14), (Bytes{127, 0, 0, 1}));
  EXPECT_EQ(sent[0].bytes[182], 0x00);  // nothing arriving yet
  clock.Advance(2900ms);
  socket.Tick();
  EXPECT_TRUE(replies.Take().empty());
  clock.Advance(100ms);
  socket.Tick();
  EXPECT_EQ(replies.Take().size(), 2u);
}

// A 14-byte poll draws a 239-byte reply per port: the node answers only
// senders its inputs accept, and each of them at most twice a second, so a
// forged sender address cannot turn it into an amplifier.
TEST_F(NetworkInputTest, ArtPollIsAnsweredOnlyToAcceptedSendersAndNotTooOften) {
  auto local = Input(0, NetProtocol::kArtNet, 1);
  auto named = Input(1, NetProtocol::kArtNet, 2, {*ParseIpv4("192.0.2.50")});
  NetworkInput socket(NetProtocol::kArtNet, {local.get(), named.get()}, clock, &replies);
  const Endpoint forged = At("198.51.100.9", 6454);
  for (int i = 0; i < 10; ++i) socket.OnDatagram(kArtPoll, forged);
  EXPECT_TRUE(replies.Take().empty());

  // A local sender and a named one: one answer (a reply per port), then quiet
  // until 500 ms have passed since it.
  for (const Endpoint& asking : {from, At("192.0.2.50", 6454)}) {
    for (int i = 0; i < 10; ++i) {
      socket.OnDatagram(kArtPoll, asking);
      clock.Advance(49ms);
    }
    EXPECT_EQ(replies.Take().size(), 2u) << FormatEndpoint(asking);
    clock.Advance(10ms);  // 500 ms after the answer
    socket.OnDatagram(kArtPoll, asking);
    EXPECT_EQ(replies.Take().size(), 2u) << FormatEndpoint(asking);
    clock.Advance(1s);
  }
  // A flood of polls over ten seconds gets at most two answers a second.
  int answered = 0;
  for (int ms = 0; ms < 10000; ms += 5) {
    socket.OnDatagram(kArtPoll, from);
    answered += static_cast<int>(replies.Take().size()) / 2;
    clock.Advance(5ms);
  }
  EXPECT_EQ(answered, 20);
}

}  // namespace
}  // namespace kepdmx33
