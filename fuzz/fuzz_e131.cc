// E1.31 datagrams from anywhere: the parsers (data, sync and universe
// discovery packets) never read outside the datagram, a packet they take is
// built again to the same bytes or fields, and the receiving side (dispatch,
// sequence rule, sources, levels that wait for their sync packet, levels into
// a card, the table of discovered sources) takes whatever comes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "card/virtual_card.h"
#include "line/net_clock.h"
#include "net/discovery_table.h"
#include "net/network_input.h"
#include "net/universe_input.h"
#include "protocol/e131_discovery.h"
#include "protocol/e131_packet.h"
#include "protocol/e131_sync.h"

namespace {

using namespace kepdmx33;

bool SameFields(const E131Data& a, const E131Data& b) {
  return a.cid == b.cid && a.sourceName == b.sourceName && a.priority == b.priority &&
         a.syncAddress == b.syncAddress && a.sequence == b.sequence && a.options == b.options &&
         a.universe == b.universe && a.startCode == b.startCode &&
         std::ranges::equal(a.slots, b.slots);
}

struct Receiver {
  SteadyNetClock clock;
  VirtualCard card{256, CardModel::kD2};
  std::vector<std::unique_ptr<UniverseInput>> inputs;
  DiscoveryTable discovery{Cid{}, [](const Endpoint&) { return false; }};
  std::unique_ptr<NetworkInput> socket;

  Receiver() {
    for (int universe = 0; universe < 2; ++universe) {
      InputConfig config;
      config.address = 256;
      config.universe = universe;
      config.netUniverse = static_cast<std::uint16_t>(universe + 1);
      config.accept = AcceptFrom::kAny;  // the datagrams come from 127.0.0.1
      inputs.push_back(std::make_unique<UniverseInput>(config, card));
    }
    socket = std::make_unique<NetworkInput>(
        NetProtocol::kE131, std::vector<UniverseInput*>{inputs[0].get(), inputs[1].get()}, clock,
        nullptr);
    socket->ListenForDiscovery(&discovery);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  E131Data parsed;
  if (ParseE131Data(packet, parsed) == E131Refusal::kNone) {
    std::vector<std::uint8_t> rebuilt(kE131MaxPacketSize);
    rebuilt.resize(BuildE131Data(parsed, rebuilt));
    if (rebuilt.size() != size) std::abort();
    E131Data again;
    if (ParseE131Data(rebuilt, again) != E131Refusal::kNone || !SameFields(parsed, again)) {
      std::abort();
    }
  }
  E131Sync sync;
  if (ParseE131Sync(packet, sync) == E131SyncRefusal::kNone) {
    std::vector<std::uint8_t> rebuilt(kE131SyncSize);
    BuildE131Sync(sync, rebuilt);
    // Only the reserved bytes may differ.
    if (!std::equal(rebuilt.begin(), rebuilt.begin() + 47, packet.begin())) std::abort();
  }
  E131Discovery page;
  if (ParseE131Discovery(packet, page) == E131DiscoveryRefusal::kNone) {
    std::vector<std::uint8_t> rebuilt(kE131DiscoveryMaxPacketSize);
    rebuilt.resize(BuildE131Discovery(page, rebuilt));
    E131Discovery again;
    if (rebuilt.size() != size ||
        ParseE131Discovery(rebuilt, again) != E131DiscoveryRefusal::kNone ||
        again.cid != page.cid || again.sourceName != page.sourceName || again.page != page.page ||
        again.lastPage != page.lastPage || again.universes != page.universes) {
      std::abort();
    }
  }
  static Receiver receiver;
  receiver.socket->OnDatagram(packet, {Ipv4Address{0x7F000001}, 5568});
  return 0;
}
