/*
 * Builds and runs the network side of the rig. The constructor opens output sockets and one
 * NetworkOutput per kept output, then input sockets and UniverseInputs, then discovery, then the
 * watch sockets for our CID. After that it attaches the outputs to their cards and starts the
 * pacer thread and the input receivers. Most setup failures leave an output or input off with a
 * message in problems_; a missing card throws ConfigError. The pacer polls the outputs, sync
 * groups and announcer and sleeps until the earliest due time or a Wake. Shutdown stops the pacer
 * and inputs, then detaches and closes the outputs.
 */
#include "net/network_bridge.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "protocol/artnet_packet.h"
#include "protocol/e131_packet.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

namespace {

// " (key, line 3)": the [network] setting a failure comes from.
std::string Setting(std::string_view key, const ConfigPlace& place) {
  std::string text = " (" + std::string(key);
  if (place.line > 0) text += ", line " + std::to_string(place.line);
  return text + ")";
}

// Why an input socket could not bind; a port in use says who may share it.
std::string BindFailure(const std::exception& error, const Endpoint& at, bool shared) {
  // Only a system_error carrying address_in_use gets the longer text; every other failure passes
  // its own message through.
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system || system->code() != std::errc::address_in_use) return error.what();
  std::string text = "port " + std::to_string(at.port) + " at " +
                     (at.v6 ? FormatIpv6(*at.v6) : FormatIpv4(at.address)) +
                     " is taken: another program listens there";
  // When shared is true this socket already asked to share the port, so the other program is the
  // one that refuses.
  return text + (shared ? " and does not share it"
                        : "; share_ports = true in [network] shares it with programs that "
                          "share it too");
}

// The interface that holds address, and the network it lies in there: the
// interface with that very address, else the one whose network takes it in
// (127.0.0.2 on lo, which holds 127.0.0.1/8).
std::pair<const InterfaceAddresses*, Ipv4Network> Holding(
    const std::vector<InterfaceAddresses>& interfaces, Ipv4Address address) {
  // Two passes make an exact address win: it is found even when an earlier interface's network
  // also contains it.
  for (const InterfaceAddresses& candidate : interfaces) {
    for (const Ipv4Network& network : candidate.networks) {
      if (network.address == address) return {&candidate, network};
    }
  }
  for (const InterfaceAddresses& candidate : interfaces) {
    for (const Ipv4Network& network : candidate.networks) {
      if (network.Contains(address)) return {&candidate, network};
    }
  }
  // With no holder the pointer is null and the network is default; callers test the pointer.
  return {nullptr, {}};
}

// The index of the interface text names: by its name, or the one that holds
// the IPv4 address. Throws std::runtime_error when there is none.
int InterfaceIndex(const std::string& text) {
  const NetInterface named = ResolveInterface(text);
  // A nonzero index means ResolveInterface found the interface; otherwise the address it returned
  // is looked up among the local networks.
  if (named.index != 0) return named.index;
  const std::vector<InterfaceAddresses> interfaces = LocalInterfaces();
  const auto [holder, network] = Holding(interfaces, named.address);
  if (!holder) throw std::runtime_error("no network interface holds " + text);
  return holder->index;
}

// The outputs with artnet_broadcast = true given the directed broadcast
// address of [network] interface's network; one whose interface has no IPv4
// network there is left off, with its message in problems.
std::vector<OutputConfig> FillBroadcasts(const RigConfig& config,
                                         std::vector<std::string>& problems) {
  std::vector<OutputConfig> outputs;
  // The interface list is fetched once, and only when an output asks for a broadcast.
  std::optional<std::vector<InterfaceAddresses>> interfaces;
  for (OutputConfig output : config.outputs) {
    if (output.artnetBroadcastInterface) {
      const NetworkSettings& net = config.network;
      std::optional<Ipv4Network> network;
      try {
        if (!interfaces) interfaces = LocalInterfaces();
        // An interface text that parses as IPv4 picks the network holding that address; otherwise
        // it names an interface, whose first network is used.
        if (const auto address = ParseIpv4(net.interface)) {
          const auto [holder, found] = Holding(*interfaces, *address);
          if (holder) network = found;
        } else if (const auto named =
                       std::ranges::find(*interfaces, net.interface, &InterfaceAddresses::name);
                   named != interfaces->end() && !named->networks.empty()) {
          network = named->networks.front();
        }
      } catch (const std::exception&) {
        // No list of interfaces: no network either, said below.
      }
      if (!network) {
        problems.push_back(ConfigMessage(config, output.place,
                                         "output left off: no IPv4 network on " + net.interface +
                                             " for artnet_broadcast" +
                                             Setting("interface", net.interfacePlace)));
        continue;
      }
      output.artnetBroadcast = network->Broadcast();
    }
    outputs.push_back(std::move(output));
  }
  return outputs;
}

}  // namespace

NetworkBridge::NetworkBridge(const RigConfig& config, Rig& rig, const NetClock& clock,
                             NetPorts ports)
    : clock_(clock) {
  // Without a cid in the configuration, the CID is derived from config.name.
  source_.cid = config.network.cid ? *config.network.cid : StableCid(config.name);
  source_.name = config.network.sourceName;
  // The order matters. OpenOutputs makes outputSockets_ and cidWatch_, and OpenInputs hands
  // cidWatch_ to the E1.31 input. OpenCidWatch skips the groups OpenInputs already joined and
  // reads discoveryBesideWatch_ from OpenDiscovery.
  OpenOutputs(config, rig, ports);
  OpenInputs(config, rig, ports);
  // Discovery first: the watch leans on it for other sources on this machine.
  OpenDiscovery(config, ports);
  OpenCidWatch(config, ports);
  // Cards get sinks and threads start only once every socket is open; on any throw, Shutdown
  // undoes what has started before the error is rethrown.
  try {
    for (const Attached& attached : outputs_) {
      attached.card->AddSink(attached.output, attached.output->config().universe);
    }
    // The pacer runs only with outputs; the announcer exists only then, since it lists output
    // universes.
    if (!outputs_.empty()) pacer_ = std::thread(&NetworkBridge::Pace, this);
    if (e131Input_) e131Input_->Start(e131Listeners_);
    if (artnetInput_) artnetInput_->Start(artnetListeners_);
  } catch (...) {
    Shutdown();
    throw;
  }
}

NetworkBridge::~NetworkBridge() {
  Shutdown();
}

void NetworkBridge::OpenOutputs(const RigConfig& config, Rig& rig, NetPorts ports) {
  // FillBroadcasts may already have left outputs off with messages; only the rest are opened here.
  const std::vector<OutputConfig> outputs = FillBroadcasts(config, problems_);
  if (outputs.empty()) return;
  const NetworkSettings& net = config.network;
  auto leaveOff = [&](const OutputConfig& output, const std::string& why) {
    problems_.push_back(ConfigMessage(config, output.place, "output left off: " + why));
  };
  // OutputSockets is given every destination of every output at construction.
  std::vector<Endpoint> destinations;
  for (const OutputConfig& output : outputs) {
    std::ranges::copy(E131Destinations(output, ports), std::back_inserter(destinations));
    std::ranges::copy(ArtNetDestinations(output, ports), std::back_inserter(destinations));
    std::ranges::copy(E131SyncDestinations(output, ports), std::back_inserter(destinations));
  }
  try {
    outputSockets_ =
        std::make_unique<OutputSockets>(net.address.value_or(Ipv4Address{}), destinations, clock_);
  } catch (const std::exception& error) {
    // A failure to create the sockets leaves every output off, each with its own message.
    for (const OutputConfig& output : outputs) {
      leaveOff(output, error.what() + Setting("address", net.addressPlace));
    }
    return;
  }
  // Only multicast needs the interface; unicast goes where the routes say.
  auto multicastOf = [](bool v6) {
    return [v6](const OutputConfig& output) { return output.E131Multicast() && output.ipv6 == v6; };
  };
  // A refused multicast interface leaves off only that IP version's multicast outputs, in the loop
  // below; unicast outputs still run.
  std::optional<std::string> noMulticast;
  if (std::ranges::any_of(outputs, multicastOf(false)) && !net.interface.empty()) {
    try {
      outputSockets_->SetMulticastInterface(ResolveInterface(net.interface));
    } catch (const std::exception& error) {
      noMulticast = error.what() + Setting("interface", net.interfacePlace);
    }
  }
  std::optional<std::string> noMulticast6;
  if (std::ranges::any_of(outputs, multicastOf(true)) && !net.interface.empty()) {
    try {
      outputSockets_->SetMulticastInterface6(InterfaceIndex(net.interface));
    } catch (const std::exception& error) {
      noMulticast6 = error.what() + Setting("interface", net.interfacePlace);
    }
  }
  std::vector<std::uint16_t> e131Universes;
  for (const OutputConfig& output : outputs) {
    VirtualCard* card = rig.Card(output.address);
    // A missing card throws and ends construction instead of leaving the output off.
    if (!card) throw ConfigError(ConfigMessage(config, output.place, "no card for this output"));
    if (const auto& refused = output.ipv6 ? noMulticast6 : noMulticast;
        refused && output.E131Multicast()) {
      leaveOff(output, *refused);
      continue;
    }
    // The Wake callback lets an output cut the pacer's sleep short.
    outputs_.push_back({std::make_shared<NetworkOutput>(
                            output, source_, *outputSockets_, clock_, [this] { Wake(); }, ports,
                            &tickBatch_, SyncGroupsOf(output)),
                        card});
    if (output.e131 && !output.ipv6) e131Universes.push_back(*output.e131);  // watched on IPv4
  }
  if (!e131Universes.empty()) {
    cidWatch_ = std::make_unique<CidWatch>(
        source_.cid, std::move(e131Universes),
        [sockets = outputSockets_.get()](const Endpoint& from) { return sockets->SentFrom(from); });
  }
}

OutputSyncGroups NetworkBridge::SyncGroupsOf(const OutputConfig& output) {
  // Outputs that sync to the same universe share one SyncGroup, and every Art-Net sync output
  // shares the group keyed by nullopt.
  auto find = [&](std::optional<std::uint16_t> universe) {
    for (const auto& group : syncGroups_) {
      if (group->universe() == universe) return group.get();
    }
    syncGroups_.push_back(
        std::make_unique<SyncGroup>(universe, source_.cid, *outputSockets_, &tickBatch_));
    return syncGroups_.back().get();
  };
  OutputSyncGroups groups;
  if (output.e131 && output.sync) groups.e131 = find(output.sync);
  if (output.artnet && output.artnetSync) groups.artnet = find(std::nullopt);
  return groups;
}

void NetworkBridge::EndTick() {
  // Only on the tick's own thread: elsewhere the tick's data still waits, and
  // a sync packet now would pass it.
  if (!syncGroups_.empty() && tickBatch_.OpenOnThisThread()) {
    for (const auto& group : syncGroups_) group->SendPending(true);
  }
  // The batch ends on every tick, whether or not there are sync groups.
  tickBatch_.End();
}

NetworkBridge::ListenPlace NetworkBridge::FindListenPlace(const NetworkSettings& net) {
  const std::vector<InterfaceAddresses> interfaces = LocalInterfaces();
  // input_interface, when set, takes the place of interface for where inputs listen.
  const bool own = !net.inputInterface.empty();
  const std::string& name = own ? net.inputInterface : net.interface;
  const InterfaceAddresses* where = nullptr;
  if (!name.empty()) {
    const auto address = ParseIpv4(name);
    if (address) {
      where = Holding(interfaces, *address).first;
    } else if (const auto found = std::ranges::find(interfaces, name, &InterfaceAddresses::name);
               found != interfaces.end()) {
      where = &*found;
    }
    if (!where) {
      throw std::runtime_error((address ? "no network interface holds " + name
                                        : "no network interface \"" + name + "\"") +
                               Setting(own ? "input_interface" : "interface",
                                       own ? net.inputInterfacePlace : net.interfacePlace));
    }
  } else if (net.address) {
    where = Holding(interfaces, *net.address).first;
    if (!where) {
      throw std::runtime_error("no network interface holds " + FormatIpv4(*net.address) +
                               Setting("address", net.addressPlace));
    }
  } else {
    // The configuration reader refuses inputs without either.
    throw std::runtime_error("inputs need [network] address or interface: where they listen");
  }
  // Index, name, networks and MAC are copied from the chosen interface.
  ListenPlace place;
  place.interfaceIndex = where->index;
  place.interfaceName = where->name;
  place.networks = where->networks;
  place.mac = where->mac;
  // A configured address is the listen address, and its network is added to place.networks even
  // when it sits on another interface.
  if (net.address) {
    place.address = net.address;
    // The address may stand on another interface (unicast comes in there).
    const auto [holder, network] = Holding(interfaces, *net.address);
    if (holder && std::ranges::find(place.networks, network) == place.networks.end()) {
      place.networks.push_back(network);
    }
  } else if (!where->networks.empty()) {
    // Without an address, the interface's first IPv4 address is used; an interface with none
    // leaves place.address empty. Then E1.31 unicast is skipped and Art-Net inputs are left off.
    place.address = where->networks.front().address;
  }
  return place;
}

void NetworkBridge::OpenInputs(const RigConfig& config, Rig& rig, NetPorts ports) {
  if (config.inputs.empty()) return;
  const NetworkSettings& net = config.network;
  // leaveOff erases from open, so at the end only the inputs still here get UniverseInputs.
  std::vector<const InputConfig*> open;  // the inputs not left off so far
  for (const InputConfig& input : config.inputs) {
    // Every card is checked before any socket is opened, so this throw leaves nothing to close.
    if (!rig.Card(input.address)) {
      throw ConfigError(ConfigMessage(config, input.place, "no card for this input"));
    }
    open.push_back(&input);
  }
  // Leaves off the open inputs that match.
  auto leaveOff = [&](auto matches, const std::string& why) {
    std::erase_if(open, [&](const InputConfig* input) {
      if (!matches(*input)) return false;
      problems_.push_back(ConfigMessage(config, input->place, "input left off: " + why));
      return true;
    });
  };
  auto isE131 = [](const InputConfig& input) {
    return input.protocol == NetProtocol::kE131 && !input.ipv6;
  };
  auto isE131v6 = [](const InputConfig& input) {
    return input.protocol == NetProtocol::kE131 && input.ipv6;
  };
  auto isArtNet = [](const InputConfig& input) { return input.protocol == NetProtocol::kArtNet; };
  auto anyOpen = [&](auto matches) {
    return std::ranges::any_of(open, [&](const InputConfig* input) { return matches(*input); });
  };
  // A socket at a unicast address (Art-Net may announce to a broadcast one),
  // or at a group's address that takes only the group's datagrams and tells
  // where each came in; there it takes nothing from any other socket.
  auto bind = [&](const Endpoint& at, bool group) {
    UdpSocket::Options options;
    options.bind = at;
    // Group sockets always share the port, since each universe binds its own group address on one
    // port; unicast sockets share only with share_ports.
    options.reuseAddress = net.sharePorts || group;
    // A unicast socket also takes broadcasts and every group; a group socket instead reports where
    // each datagram came in.
    options.broadcast = !group;
    options.allGroups = !group;
    options.arrivalInfo = group;
    return std::make_unique<UdpSocket>(options);
  };
  auto keep = [&](std::unique_ptr<UdpSocket> socket) {
    inputSockets_.push_back(std::move(socket));
    return inputSockets_.back().get();
  };

  ListenPlace place;
  try {
    place = FindListenPlace(net);
  } catch (const std::exception& error) {
    // Without a place to listen, every input is left off.
    leaveOff([](const InputConfig&) { return true; }, error.what());
    return;
  }

  // E1.31: unicast at the address, each universe's group on the interface.
  if (anyOpen(isE131) && place.address) {
    const Endpoint at{*place.address, ports.e131};
    try {
      e131Listeners_.push_back({keep(bind(at, false)), 0});
    } catch (const std::exception& error) {
      leaveOff(isE131, BindFailure(error, at, net.sharePorts));
    }
  }
  // The group of each universe taken, and of each sync universe named.
  auto joins = [&](const InputConfig& input, std::uint16_t universe) {
    return isE131(input) && (input.netUniverse == universe || input.sync == universe);
  };
  // Loops over a copy, since leaveOff erases from open inside the loop; the find on open skips
  // inputs an earlier failure already left off.
  for (const InputConfig* input : std::vector(open)) {
    for (const std::optional<std::uint16_t> universe :
         {std::optional(input->netUniverse), input->sync}) {
      // Each data or sync universe's group gets one socket, shared by every input that needs it;
      // groupsJoined_ later tells OpenCidWatch which groups already have one.
      if (!universe || !isE131(*input) ||
          std::ranges::find(groupsJoined_, *universe) != groupsJoined_.end() ||
          std::ranges::find(open, input) == open.end()) {
        continue;
      }
      const Ipv4Address group = E131Group(*universe);
      const Endpoint at{group, ports.e131};
      try {
        auto socket = bind(at, true);
        socket->JoinGroup(group, NetInterface{Ipv4Address{}, place.interfaceIndex});
        e131Listeners_.push_back({keep(std::move(socket)), place.interfaceIndex});
        groupsJoined_.push_back(*universe);
      } catch (const std::exception& error) {
        // One failed group leaves off every input that takes it or syncs to it: for universe 5,
        // both inputs on 5 and one with sync 5.
        leaveOff([&](const InputConfig& other) { return joins(other, *universe); },
                 BindFailure(error, at, net.sharePorts) + " (E1.31 universe " +
                     std::to_string(*universe) + " on " + place.interfaceName + ")");
      }
    }
  }

  // E1.31 over IPv6: one socket at any IPv6 address of this machine, which
  // takes unicast and joins each universe's IPv6 group on the interface. (A
  // socket at a group's address would clash with it: both hold the port.)
  if (anyOpen(isE131v6)) {
    const Endpoint at{Ipv4Address{}, ports.e131, Ipv6Address{}};
    UdpSocket* socket = nullptr;
    try {
      UdpSocket::Options options;
      options.bind = at;
      options.reuseAddress = net.sharePorts;
      options.allGroups = false;  // its own groups only, not those others joined
      socket = keep(std::make_unique<UdpSocket>(options));
      e131Listeners_.push_back({socket, 0});
    } catch (const std::exception& error) {
      // After a bind failure socket stays null, so the join loop skips every input; those inputs
      // are already left off.
      leaveOff(isE131v6, BindFailure(error, at, net.sharePorts));
    }
    std::vector<std::uint16_t> joined;
    for (const InputConfig* input : std::vector(open)) {
      const std::uint16_t universe = input->netUniverse;
      // joined is local to this socket, so each IPv6 group is joined once.
      if (!socket || !isE131v6(*input) || std::ranges::find(joined, universe) != joined.end()) {
        continue;
      }
      try {
        socket->JoinGroup(E131Group6(universe), place.interfaceIndex);
        joined.push_back(universe);
      } catch (const std::exception& error) {
        leaveOff(
            [&](const InputConfig& other) {
              return isE131v6(other) && other.netUniverse == universe;
            },
            std::string(error.what()) + " (E1.31 universe " + std::to_string(universe) +
                " over IPv6 on " + place.interfaceName + ")");
      }
    }
  }

  // Art-Net: at the address, which its replies come from too.
  UdpSocket* artnetSocket = nullptr;
  if (anyOpen(isArtNet)) {
    // Art-Net listens only at an IPv4 address.
    if (!place.address) {
      leaveOff(isArtNet, place.interfaceName +
                             " has no IPv4 address to listen at; name one as address in [network]");
    } else {
      const Endpoint at{*place.address, ports.artnet};
      try {
        artnetSocket = keep(bind(at, false));
        artnetListeners_.push_back({artnetSocket, 0});
      } catch (const std::exception& error) {
        leaveOff(isArtNet, BindFailure(error, at, net.sharePorts));
      }
    }
  }

  std::vector<UniverseInput*> e131Inputs, artnetInputs;
  for (const InputConfig* input : open) {
    // Only inputs still open get a UniverseInput, sorted by protocol into the two NetworkInputs.
    inputs_.push_back(
        std::make_unique<UniverseInput>(*input, *rig.Card(input->address), place.networks));
    (input->protocol == NetProtocol::kE131 ? e131Inputs : artnetInputs)
        .push_back(inputs_.back().get());
  }
  if (!e131Inputs.empty()) {
    // The E1.31 input gets the watch, so its receiving thread can show packets to it; cidWatch_
    // already exists from OpenOutputs.
    e131Input_ = std::make_unique<NetworkInput>(NetProtocol::kE131, e131Inputs, clock_, nullptr,
                                                ArtNetNode{}, cidWatch_.get());
  }
  if (!artnetInputs.empty()) {
    ArtNetNode node;
    // place.address is present here, since without it the Art-Net inputs were all left off above.
    node.address = *place.address;
    node.port = ports.artnet;
    // At most 17 characters of the source name.
    node.shortName = net.sourceName.substr(0, 17);
    node.mac = place.mac;
    artnetInput_ = std::make_unique<NetworkInput>(NetProtocol::kArtNet, artnetInputs, clock_,
                                                  artnetSocket, node);
  }
}

bool NetworkBridge::BlockSources(UdpSocket& socket, Ipv4Address group, const NetInterface& where,
                                 std::span<const Ipv4Address> sources) {
  // Past the system's limit the rest still loop back, and the filter drops them.
  for (const Ipv4Address source : sources) {
    // Stops at the first refusal and returns false; true needs at least one source, each one
    // blocked.
    if (socket.BlockSource(group, where, source) != 0) return false;
  }
  return !sources.empty();
}

void NetworkBridge::OpenCidWatch(const RigConfig& config, NetPorts ports) {
  // The watch exists only when there are IPv4 E1.31 outputs.
  if (!cidWatch_) return;
  const NetworkSettings& net = config.network;
  NetInterface where;
  try {
    where = ResolveInterface(net.interface);
  } catch (const std::exception&) {
    return;  // the outputs that need the interface say so; nothing is watched
  }
  bool opened = false;
  // The filter and the source list are built once and used for every watch socket.
  const std::vector<sock_filter> filter = outputSockets_->SentFromFilter();
  std::vector<Ipv4Address> sources = outputSockets_->MulticastSources();
  // The interface's own address first: the system takes a few sources per group.
  if (const auto found = std::ranges::find(sources, where.address); found != sources.end()) {
    std::rotate(sources.begin(), found, found + 1);
  }
  std::optional<int> filterRefused;  // told once, for all the watch's sockets
  for (const Attached& attached : outputs_) {
    const std::optional<std::uint16_t> universe = attached.output->config().e131;
    // Skips universes without E1.31, IPv6 ones, and groups an input socket already holds.
    if (!universe || attached.output->config().ipv6 ||
        std::ranges::find(groupsJoined_, *universe) != groupsJoined_.end()) {
      continue;
    }
    const Ipv4Address group = E131Group(*universe);
    try {
      UdpSocket::Options options;
      options.bind = {group, ports.e131};
      options.reuseAddress = true;  // a group's datagrams reach every socket there
      options.allGroups = false;
      auto socket = std::make_unique<UdpSocket>(options);
      // Before the join, so that none of our own packets gets in ahead of it.
      const int refused = socket->AttachFilter(filter);
      // Only the first refusal code is kept, for a single message.
      if (refused != 0 && !filterRefused) filterRefused = refused;
      socket->JoinGroup(group, where);
      // Sources are blocked only for multicast outputs, and only when discovery can still report
      // other sources on this machine.
      const bool blocked = discoveryBesideWatch_ && attached.output->config().E131Multicast() &&
                           BlockSources(*socket, group, where, sources);
      inputSockets_.push_back(std::move(socket));
      e131Listeners_.push_back({inputSockets_.back().get(), 0});
      groupsJoined_.push_back(*universe);
      // groupsFiltered_ and groupsBlocked_ feed the filtered and blocked figures in Stats.
      if (refused == 0) groupsFiltered_.push_back(*universe);
      if (blocked) groupsBlocked_.push_back(*universe);
      opened = true;
    } catch (const std::exception&) {
      // Not watched; the universe's figures say so.
    }
  }
  if (filterRefused) {
    problems_.push_back(ConfigMessage(
        config, {},
        "our own E1.31 packets reach the watch for our CID and are told apart there: the "
        "system refused the socket filter (" +
            std::generic_category().message(*filterRefused) + ")"));
  }
  // With watch sockets but no E1.31 inputs, an input with no universes is made only to read those
  // sockets.
  if (opened && !e131Input_) {
    e131Input_ = std::make_unique<NetworkInput>(NetProtocol::kE131, std::vector<UniverseInput*>{},
                                                clock_, nullptr, ArtNetNode{}, cidWatch_.get());
  }
}

void NetworkBridge::Pace() {
  // Linux limits a thread name to 15 characters plus the terminating NUL; this one has 14.
  pthread_setname_np(pthread_self(), "kepdmx33 pacer");  // as top -H and perf show it
  MutexLock lock(pacerMutex_);
  while (!pacerStop_) {
    // Cleared before the work so that a Wake during it is kept and skips the wait below.
    pacerWoken_ = false;
    lock.Unlock();
    // next starts kInputWakeEvery ahead, and each poll can only bring it earlier.
    auto next = clock_.Now() + kInputWakeEvery;
    outputSockets_->Check();
    for (const Attached& attached : outputs_) {
      const bool running = attached.card->state() == ProcessorState::kRunning;
      if (const auto due = attached.output->Poll(running)) next = std::min(next, *due);
    }
    // After the data that went at once: held frames sent just now, frames of
    // cards in hardware repeat.
    for (const auto& group : syncGroups_) group->SendPending(false);
    // Polled with a fresh time, since sending the outputs above took time.
    if (announcer_) next = std::min(next, announcer_->Poll(clock_.Now()));
    lock.Lock();
    // Sleeps until next, a Wake or a stop; when WaitUntil returns true and neither flag is set, it
    // waits again.
    while (!pacerStop_ && !pacerWoken_ && pacerWake_.WaitUntil(lock, next)) {
    }
  }
}

void NetworkBridge::Wake() {
  {
    MutexLock lock(pacerMutex_);
    pacerWoken_ = true;
  }
  pacerWake_.NotifyOne();
}

void NetworkBridge::Shutdown() {
  {
    MutexLock lock(pacerMutex_);
    // The flag is set under the lock so the pacer cannot miss it between its check and its wait.
    pacerStop_ = true;
  }
  pacerWake_.NotifyOne();
  // Not joinable when no pacer was started or it was already joined by an earlier call.
  if (pacer_.joinable()) pacer_.join();
  // Inputs stop before the outputs are detached and closed.
  if (e131Input_) e131Input_->Stop();
  if (artnetInput_) artnetInput_->Stop();
  // Close waits for a frame a card is sending right now; after it, nothing
  // reaches the sockets, which go with the bridge.
  for (const Attached& attached : outputs_) {
    attached.card->RemoveSink(attached.output.get());
    attached.output->Close();
  }
}

RefusalStats NetworkBridge::Refusals(const NetworkOutput& output) const {
  RefusalStats stats;
  std::optional<NetClock::TimePoint> latest;
  // Adds up refusals over every destination and names one of them: the first that is still
  // refusing, else the one refused most recently.
  auto look = [&](const char* protocol, const std::vector<Endpoint>& destinations) {
    for (const Endpoint& to : destinations) {
      const DestinationReport report = outputSockets_->Report(to);
      stats.refusals += report.refusals;
      if (!report.lastRefusal) continue;
      // Example: among destinations A (refused earlier) and B (refusing now), B is named, because
      // stats.refusing++ is 0 only for the first refusing one and the older refusal stops counting
      // once refusing is nonzero.
      const bool first = report.refusing
                             ? stats.refusing++ == 0
                             : stats.refusing == 0 && (!latest || *report.lastRefusal > *latest);
      if (!first) continue;
      latest = report.lastRefusal;
      stats.destination = std::string(protocol) + " to " + FormatEndpoint(to);
      stats.error = report.error;
    }
  };
  look("E1.31", output.e131To());
  look("Art-Net", output.artnetTo());
  return stats;
}

std::optional<UniverseNetStats> NetworkBridge::Stats(std::int16_t address, int universe) const {
  std::optional<UniverseNetStats> stats;
  for (const Attached& attached : outputs_) {
    const OutputConfig& config = attached.output->config();
    if (config.address != address || config.universe != universe) continue;
    UniverseNetStats& found = stats.emplace();
    found.output = attached.output->Stats();
    found.refusal = Refusals(*attached.output);
    // Figures for our CID are filled only when the output sends E1.31 and a watch exists.
    if (config.e131 && cidWatch_) {
      const CidConflict conflict = cidWatch_->Conflict(*config.e131, clock_.Now());
      // A universe counts as watched when its group has a socket, whether an input's or the
      // watch's own.
      found.ownCid.watched = std::ranges::find(groupsJoined_, *config.e131) != groupsJoined_.end();
      found.ownCid.conflict = conflict.active;
      if (conflict.from) found.ownCid.source = FormatEndpoint(*conflict.from);
      found.ownCid.packets = conflict.packets;
      found.ownCid.echoes = conflict.echoes;
      found.ownCid.filtered =
          std::ranges::find(groupsFiltered_, *config.e131) != groupsFiltered_.end();
      found.ownCid.blocked =
          std::ranges::find(groupsBlocked_, *config.e131) != groupsBlocked_.end();
    }
  }
  for (const auto& input : inputs_) {
    const InputConfig& config = input->config();
    if (config.address != address || config.universe != universe) continue;
    // An input alone on this address and universe still yields figures; when an output shares
    // them, both land in one entry.
    if (!stats) stats.emplace();
    stats->input = input->Stats();
    // The matching NetworkInput exists for every entry of inputs_, since each was made from a
    // non-empty list.
    const auto& socket = config.protocol == NetProtocol::kE131 ? e131Input_ : artnetInput_;
    stats->inputSocket = socket->Stats();
  }
  return stats;
}

}  // namespace kepdmx33
