// Art-Net datagrams from anywhere: the parsers never read outside the datagram,
// an ArtDmx they take is built again to the same fields, and the node (dispatch,
// ArtPoll answers, levels into a card) takes whatever comes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "card/virtual_card.h"
#include "line/net_clock.h"
#include "net/network_input.h"
#include "net/udp_socket.h"
#include "net/universe_input.h"
#include "protocol/artnet_packet.h"

namespace {

using namespace kepdmx33;

// Answers go nowhere; only their size is looked at.
class CheckedSender final : public DatagramSender {
 public:
  bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint&) override {
    if (datagram.size() != kArtPollReplySize) std::abort();
    return true;
  }
};

struct Node {
  SteadyNetClock clock;
  CheckedSender replies;
  VirtualCard card{256, CardModel::kD2};
  std::vector<std::unique_ptr<UniverseInput>> inputs;
  std::unique_ptr<NetworkInput> socket;

  Node() {
    for (int universe = 0; universe < 2; ++universe) {
      InputConfig config;
      config.address = 256;
      config.universe = universe;
      config.protocol = NetProtocol::kArtNet;
      config.netUniverse = static_cast<std::uint16_t>(universe);
      inputs.push_back(std::make_unique<UniverseInput>(config, card));
    }
    ArtNetNode node;
    node.address = Ipv4Address{0x7F000002};
    socket = std::make_unique<NetworkInput>(
        NetProtocol::kArtNet, std::vector<UniverseInput*>{inputs[0].get(), inputs[1].get()}, clock,
        &replies, node);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  ArtDmx dmx;
  if (ParseArtDmx(packet, dmx) == ArtNetRefusal::kNone) {
    // The slots lie within the datagram; padding after them is not among them.
    if (dmx.slots.data() + dmx.slots.size() > data + size) std::abort();
    // Built again, an odd count goes out padded with a 0 slot to an even length.
    std::vector<std::uint8_t> rebuilt(kArtDmxMaxPacketSize);
    rebuilt.resize(BuildArtDmx(dmx, rebuilt));
    ArtDmx again;
    if (ParseArtDmx(rebuilt, again) != ArtNetRefusal::kNone || again.sequence != dmx.sequence ||
        again.portAddress != dmx.portAddress || again.slots.size() < dmx.slots.size() ||
        again.slots.size() % 2 != 0 ||
        !std::ranges::equal(again.slots.first(dmx.slots.size()), dmx.slots) ||
        std::ranges::any_of(again.slots.subspan(dmx.slots.size()),
                            [](std::uint8_t slot) { return slot != 0; })) {
      std::abort();
    }
  }
  ArtPoll poll;
  (void)ParseArtPoll(packet, poll);
  static Node node;
  node.socket->OnDatagram(packet, {Ipv4Address{0x7F000001}, 6454});
  return 0;
}
