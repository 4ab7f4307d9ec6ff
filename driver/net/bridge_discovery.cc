// The network bridge's part in E1.31 universe discovery: the announcer of the
// universes sent and the socket and table of the sources heard.
#include <algorithm>
#include <exception>

#include "net/network_bridge.h"

namespace kepdmx33 {

void NetworkBridge::OpenDiscovery(const RigConfig& config, NetPorts ports) {
  if (!config.Discovers()) return;
  const NetworkSettings& net = config.network;
  // What the system refuses is reported when the file asks for discovery;
  // otherwise the outputs and inputs that need the same say so.
  auto report = [&](const std::string& what) {
    if (net.discovery) problems_.push_back(ConfigMessage(config, net.discoveryPlace, what));
  };

  std::vector<std::uint16_t> universes;
  for (const Attached& attached : outputs_) {
    if (const auto universe = attached.output->config().e131) universes.push_back(*universe);
  }
  if (!universes.empty()) {
    // Out of [network] interface, as the outputs' multicast.
    try {
      ResolveInterface(net.interface);
      announcer_ = std::make_unique<DiscoveryAnnouncer>(
          source_, std::move(universes), *outputSockets_, E131DiscoveryDestination(ports.e131));
    } catch (const std::exception& error) {
      report(std::string("discovery not announced: ") + error.what());
    }
  }

  // Where the E1.31 inputs listen, else [network] interface.
  NetInterface where;
  bool arrivals = false;
  try {
    const bool e131Inputs = std::ranges::any_of(config.inputs, [](const InputConfig& input) {
      return input.protocol == NetProtocol::kE131;
    });
    if (e131Inputs) {
      where.index = FindListenPlace(net).interfaceIndex;
      arrivals = true;
    } else {
      where = ResolveInterface(net.interface);
    }
    const Endpoint at = E131DiscoveryDestination(ports.e131);
    UdpSocket::Options options;
    options.bind = at;
    options.reuseAddress = true;  // a group's datagrams reach every socket there
    options.allGroups = false;
    options.arrivalInfo = arrivals;
    auto socket = std::make_unique<UdpSocket>(options);
    socket->JoinGroup(at.address, where);
    inputSockets_.push_back(std::move(socket));
  } catch (const std::exception& error) {
    report(std::string("discovered sources not listed: ") + error.what());
    return;
  }
  e131Listeners_.push_back({inputSockets_.back().get(), arrivals ? where.index : 0});
  // The watch joins its groups on [network] interface; the inputs' interface is
  // that one when the file names no other.
  discoveryBesideWatch_ = !arrivals || (net.inputInterface.empty() && !net.interface.empty());
  discoveryTable_ = std::make_unique<DiscoveryTable>(
      source_.cid, [sockets = outputSockets_.get()](const Endpoint& from) {
        return sockets != nullptr && sockets->SentFrom(from);
      });
  if (!e131Input_) {
    e131Input_ = std::make_unique<NetworkInput>(NetProtocol::kE131, std::vector<UniverseInput*>{},
                                                clock_, nullptr, ArtNetNode{}, cidWatch_.get());
  }
  e131Input_->ListenForDiscovery(discoveryTable_.get());
}

DiscoveryStats NetworkBridge::Discovery() const {
  DiscoveryStats stats;
  if (announcer_) {
    stats.announcing = true;
    stats.packetsSent = announcer_->packetsSent();
  }
  if (discoveryTable_) {
    stats.listening = true;
    stats.packetsReceived = discoveryTable_->packets();
    stats.sources = discoveryTable_->Sources(clock_.Now());
  }
  return stats;
}

}  // namespace kepdmx33
