/*
 * Connects a rig's cards to the network. The constructor opens the sockets the configuration needs
 * and builds one UniverseInput per input and one NetworkOutput per output. It groups the inputs
 * into an E1.31 and an Art-Net NetworkInput that read their sockets. Outputs become sinks of their
 * cards, and a pacer thread polls them, sleeping until the earliest due time or until an output
 * calls Wake. Shutdown stops the pacer, then the inputs, then detaches and closes the outputs; it
 * runs on a failed construction and in the destructor.
 */
#include "kepdmx33/network_bridge.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "kepdmx33/artnet_packet.h"
#include "kepdmx33/e131_packet.h"

namespace kepdmx33 {

namespace {

// Runs open; a failure becomes a ConfigError at the setting it concerns.
template <typename Open>
auto AtPlace(const RigConfig& config, const ConfigPlace& place, Open open) {
  // Only failures derived from std::exception are rewritten; any other exception passes through
  // unchanged. The return type follows open, so the same helper serves socket creation and void
  // calls.
  try {
    return open();
  } catch (const std::exception& error) {
    throw ConfigError(ConfigMessage(config, place, error.what()));
  }
}

}  // namespace

NetworkBridge::NetworkBridge(const RigConfig& config, Rig& rig, const NetClock& clock,
                             NetPorts ports)
    : clock_(clock) {
  source_.cid = config.network.cid ? *config.network.cid : StableCid(config.name);
  source_.name = config.network.sourceName;
  // Sockets open first, because outputs take sendSocket_ and the Art-Net input takes its socket.
  OpenSockets(config, ports);

  for (const InputConfig& input : config.inputs) {
    VirtualCard* card = rig.Card(input.address);
    // A missing card is reported at the input's own place in the configuration.
    if (!card) throw ConfigError(ConfigMessage(config, input.place, "no card for this input"));
    inputs_.push_back(std::make_unique<UniverseInput>(input, *card));
  }
  std::vector<UniverseInput*> e131Inputs, artnetInputs;
  for (const auto& input : inputs_) {
    (input->config().protocol == NetProtocol::kE131 ? e131Inputs : artnetInputs)
        .push_back(input.get());
  }
  // A NetworkInput exists only for a protocol some input uses; only the Art-Net one gets a socket
  // and node description here.
  if (!e131Inputs.empty()) {
    e131Input_ = std::make_unique<NetworkInput>(NetProtocol::kE131, e131Inputs, clock_, nullptr);
  }
  if (!artnetInputs.empty()) {
    ArtNetNode node;
    node.address = config.network.address.value_or(Ipv4Address{});
    node.port = ports.artnet;
    // The node's short name is the first 17 characters of the source name.
    node.shortName = config.network.sourceName.substr(0, 17);
    artnetInput_ = std::make_unique<NetworkInput>(NetProtocol::kArtNet, artnetInputs, clock_,
                                                  artnetSocket_.get(), node);
  }
  for (const OutputConfig& output : config.outputs) {
    VirtualCard* card = rig.Card(output.address);
    if (!card) throw ConfigError(ConfigMessage(config, output.place, "no card for this output"));
    // Each output's callback wakes the pacer, so a newly due send does not wait for the next timed
    // poll.
    outputs_.push_back({std::make_shared<NetworkOutput>(
                            output, source_, *sendSocket_, clock_, [this] { Wake(); }, ports),
                        card});
  }

  // From here sinks and threads exist. A destructor never runs for a constructor that throws, so
  // Shutdown must undo them before the rethrow.
  try {
    for (const Attached& attached : outputs_) {
      attached.card->AddSink(attached.output, attached.output->config().universe);
    }
    if (!outputs_.empty()) pacer_ = std::thread(&NetworkBridge::Pace, this);
    if (e131Input_) e131Input_->Start(*e131Socket_);
    if (artnetInput_) artnetInput_->Start(*artnetSocket_);
  } catch (...) {
    Shutdown();
    throw;
  }
}

NetworkBridge::~NetworkBridge() {
  Shutdown();
}

void NetworkBridge::OpenSockets(const RigConfig& config, NetPorts ports) {
  const NetworkSettings& net = config.network;
  const Ipv4Address local = net.address.value_or(Ipv4Address{});
  const ConfigPlace& addressPlace = net.addressPlace;
  if (!config.outputs.empty()) {
    sendSocket_ = AtPlace(config, addressPlace, [&] {
      return std::make_unique<UdpSocket>(UdpSocket::Options{{local, 0}, false, true, true});
    });
    if (!net.interface.empty()) {
      AtPlace(config, net.interfacePlace,
              [&] { sendSocket_->SetMulticastInterface(ResolveInterface(net.interface)); });
    }
  }
  bool e131 = false, artnet = false;
  for (const InputConfig& input : config.inputs) {
    (input.protocol == NetProtocol::kE131 ? e131 : artnet) = true;
  }
  if (e131) {
    // Multicast reaches only a socket bound to any address (or the group).
    e131Socket_ = AtPlace(config, addressPlace, [&] {
      return std::make_unique<UdpSocket>(
          UdpSocket::Options{{Ipv4Address{}, ports.e131}, true, false, false});
    });
    // inputInterface, when set, wins over interface for joining groups, and errors point at
    // whichever setting was used.
    const bool own = !net.inputInterface.empty();
    const std::string& name = own ? net.inputInterface : net.interface;
    const ConfigPlace& place = own ? net.inputInterfacePlace : net.interfacePlace;
    const NetInterface where = AtPlace(config, place, [&] { return ResolveInterface(name); });
    std::vector<std::uint16_t> joined;
    // Each group is joined once, even when several inputs share a net universe.
    for (const InputConfig& input : config.inputs) {
      if (input.protocol != NetProtocol::kE131 ||
          std::ranges::find(joined, input.netUniverse) != joined.end()) {
        continue;
      }
      AtPlace(config, input.place,
              [&] { e131Socket_->JoinGroup(E131Group(input.netUniverse), where); });
      joined.push_back(input.netUniverse);
    }
  }
  if (artnet) {
    artnetSocket_ = AtPlace(config, addressPlace, [&] {
      return std::make_unique<UdpSocket>(
          UdpSocket::Options{{local, ports.artnet}, true, true, true});
    });
  }
}

void NetworkBridge::Pace() {
  // pacerWoken_ is cleared before polling, so a Wake during the poll makes wait_until return at
  // once. Outputs are polled with the lock released. next starts kInputWakeEvery ahead and is
  // pulled back to the earliest due time.
  std::unique_lock lock(pacerMutex_);
  while (!pacerStop_) {
    pacerWoken_ = false;
    lock.unlock();
    auto next = clock_.Now() + kInputWakeEvery;
    for (const Attached& attached : outputs_) {
      const bool running = attached.card->state() == ProcessorState::kRunning;
      if (const auto due = attached.output->Poll(running)) next = std::min(next, *due);
    }
    lock.lock();
    pacerWake_.wait_until(lock, next, [&] { return pacerStop_ || pacerWoken_; });
  }
}

void NetworkBridge::Wake() {
  {
    std::lock_guard lock(pacerMutex_);
    pacerWoken_ = true;
  }
  pacerWake_.notify_one();
}

void NetworkBridge::Shutdown() {
  {
    std::lock_guard lock(pacerMutex_);
    pacerStop_ = true;
  }
  pacerWake_.notify_one();
  if (pacer_.joinable()) pacer_.join();
  if (e131Input_) e131Input_->Stop();
  if (artnetInput_) artnetInput_->Stop();
  for (const Attached& attached : outputs_) {
    attached.card->RemoveSink(attached.output.get());
    attached.output->Close();
  }
}

std::optional<UniverseNetStats> NetworkBridge::Stats(std::int16_t address, int universe) const {
  // An output match fills output, and an input match adds its figures and those of its protocol's
  // socket. Gives nullopt when neither matches.
  std::optional<UniverseNetStats> stats;
  for (const Attached& attached : outputs_) {
    const OutputConfig& config = attached.output->config();
    if (config.address != address || config.universe != universe) continue;
    stats.emplace().output = attached.output->Stats();
  }
  for (const auto& input : inputs_) {
    const InputConfig& config = input->config();
    if (config.address != address || config.universe != universe) continue;
    if (!stats) stats.emplace();
    stats->input = input->Stats();
    const auto& socket = config.protocol == NetProtocol::kE131 ? e131Input_ : artnetInput_;
    stats->inputSocket = socket->Stats();
  }
  return stats;
}

}  // namespace kepdmx33
