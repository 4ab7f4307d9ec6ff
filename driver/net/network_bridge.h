// The network side of the virtual cards, as the configuration asks for it:
// the outputs attached to their card universes as frame sinks, the inputs fed
// by one receiving thread per protocol, a pacing thread that sends frames
// the rate cap held and ends the streams of cards that stopped for good, and
// the batch in which a refresh tick's packets wait to leave together.
//
// Sockets:
// - For what is sent (output_sockets.h): one for multicast, bound to [network]
//   address (port chosen by the system), multicast out of [network] interface;
//   one more per unicast destination, bound the same way and connected to it,
//   so that what comes back from it (port unreachable) is told apart.
//   Multicast loopback stays on, so programs on this machine receive what is
//   sent. IPv6 (E1.31 only) has sockets of its own, bound to any IPv6
//   address: one for multicast out of [network] interface, one per unicast
//   destination. An artnet_broadcast = true output gets the directed
//   broadcast address of [network] interface's network when it opens.
// - The inputs listen on one interface: input_interface, else interface, else
//   the interface that holds address; and at one address: address, else that
//   interface's first IPv4 address. E1.31 takes unicast at that address (port
//   5568) and the multicast group of each input universe and each sync
//   universe the inputs name at the group's address, joined on that
//   interface, counting only what comes in on it. Art-Net listens at the
//   address (port 6454) and answers from there. The ipv6 inputs share one
//   socket at any IPv6 address (port 5568), which takes unicast and joins
//   each of their universes' IPv6 groups on the interface.
// - The input ports are the bridge's alone: a port another socket holds is
//   refused, and no later socket can take it over; with [network] share_ports
//   the bridge shares them with programs that share them too (olad). Sockets
//   bound to a group's address take only that group's datagrams, which every
//   socket there gets a copy of, so they share their port always.
// - The watch for our CID from other sources (cid_watch.h) listens to the
//   group of each E1.31 universe sent, joined on [network] interface (the
//   input's socket where an input takes that universe too), and sees what the
//   E1.31 inputs get by unicast and the universe discovery pages heard. The
//   system would loop every packet we multicast back to the watch's own
//   sockets, each one a wake of the receiving thread and, in the kernel, a
//   copy delivered: those sockets keep the addresses we send from out of the
//   groups we multicast to, so that the system does not loop our packets back
//   at all while no other program here listens there. Another source on this
//   machine sends from our addresses too, and is heard through its discovery
//   pages; this holds where discovery listens on [network] interface, else
//   the groups take every source. A socket filter then drops our own packets
//   that still come (own_datagram_filter.h).
// - Sync packets (sync_group.h) go through the outputs' sockets, to the sync
//   universe's group or the hosts of unicast outputs, and the ArtSync to the
//   outputs' nodes.
// - Universe discovery (bridge_discovery.cc): the pages that list the E1.31
//   universes sent go out through the multicast socket every 10 s; a socket
//   at the discovery group, joined on the inputs' interface (else [network]
//   interface), feeds the table of sources heard.
// A socket, interface or group the system refuses leaves off only the outputs
// and inputs that need it, each reported at its entry's line (problems()); the
// other entries and every card go on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/rig_config.h"
#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"
#include "net/cid_watch.h"
#include "net/discovery_announcer.h"
#include "net/discovery_table.h"
#include "net/network_input.h"
#include "net/network_output.h"
#include "net/output_sockets.h"
#include "net/sync_group.h"
#include "net/tick_batch.h"
#include "net/udp_socket.h"
#include "net/universe_input.h"
#include "rig/rig.h"

namespace kepdmx33 {

// What came back from the destinations of a card universe's frames.
struct RefusalStats {
  int refusing = 0;  // destinations that refuse now
  // "E1.31 to 10.0.0.5:5568": the first destination that refuses now, else
  // the one that refused last; empty when none has.
  std::string destination;
  std::string error;           // why it refused: "Connection refused"
  std::uint64_t refusals = 0;  // refusals its destinations reported (output_sockets.h)
};

// Our CID from another source on a card universe's E1.31 universe.
struct OwnCidStats {
  bool watched = false;  // a socket of ours listens to the universe's group
  bool conflict = false;
  std::string source;  // "10.0.0.9:5568": the other source heard last; empty when none
  std::uint64_t packets = 0;
  // Our own packets are dropped in the kernel before the watch's socket for
  // the group takes them (own_datagram_filter.h). False where the system
  // refused the filter, or where an input listens to the group: there they
  // reach the watch, which tells them apart and counts them as echoes.
  bool filtered = false;
  // The watch's socket keeps the addresses we send from out of the group, so
  // the system does not even loop our packets back to it; another source on
  // this machine is heard through its discovery pages only.
  bool blocked = false;
  std::uint64_t echoes = 0;  // our own packets that reached the watch
};

// What the network does with one card universe.
struct UniverseNetStats {
  std::optional<OutputStats> output;  // nullopt: its frames stay off the network
  std::optional<InputStats> input;    // nullopt: its levels come from nowhere
  SocketStats inputSocket;            // of the input's protocol, shared by its inputs
  RefusalStats refusal;               // of the output's destinations
  OwnCidStats ownCid;                 // on the output's E1.31 universe
};

// E1.31 universe discovery: what is announced and the sources heard.
struct DiscoveryStats {
  bool announcing = false;  // the E1.31 universes sent are announced
  bool listening = false;   // a socket listens to the discovery group
  std::uint64_t packetsSent = 0;
  std::uint64_t packetsReceived = 0;      // well-formed ones, ours among them
  std::vector<DiscoveredSource> sources;  // heard lately, ours first
};

class NetworkBridge {
 public:
  // Opens the sockets, attaches the outputs to the rig's cards and starts the
  // threads. The rig and clock must outlive the bridge. What the system
  // refuses leaves its entries off (problems()). Throws ConfigError for an
  // entry without its card, std::system_error when a thread cannot start.
  NetworkBridge(const RigConfig& config, Rig& rig, const NetClock& clock, NetPorts ports = {});
  // Stops the threads, detaches the outputs and ends their E1.31 streams.
  ~NetworkBridge();
  NetworkBridge(const NetworkBridge&) = delete;
  NetworkBridge& operator=(const NetworkBridge&) = delete;

  // nullopt for a card universe the configuration does not mention, or whose
  // entries were left off.
  std::optional<UniverseNetStats> Stats(std::int16_t address, int universe) const;
  // From BeginTick to EndTick the packets the calling thread causes wait and
  // then leave together, one system call per socket (tick_batch.h). EndTick
  // on a thread that did not begin does nothing.
  // At EndTick the sync packets for the tick's data (sync_group.h) join the
  // batch after it.
  void BeginTick() { tickBatch_.Begin(); }
  void EndTick();

  DiscoveryStats Discovery() const;

  // The CID of this library's E1.31 packets.
  const Cid& cid() const { return source_.cid; }
  // One message per entry left off: "rig.toml:12:3: input left off: why";
  // and one when the system refuses the filter for our own packets.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  struct Attached {
    std::shared_ptr<NetworkOutput> output;
    VirtualCard* card;
  };
  // Where the inputs listen (see above).
  struct ListenPlace {
    int interfaceIndex = 0;
    std::string interfaceName;
    std::optional<Ipv4Address> address;
    std::vector<Ipv4Network> networks;  // whose senders count as local
    std::array<std::uint8_t, 6> mac{};  // the interface's, for ArtPollReply
  };

  void OpenOutputs(const RigConfig& config, Rig& rig, NetPorts ports);
  // The sync groups of an output, made when it is the first of one.
  OutputSyncGroups SyncGroupsOf(const OutputConfig& output);
  void OpenInputs(const RigConfig& config, Rig& rig, NetPorts ports);
  // The groups of the E1.31 universes sent that no input has joined.
  // A problem says so once when the system refuses the filter for our own
  // packets on them.
  void OpenCidWatch(const RigConfig& config, NetPorts ports);
  // Keeps every one of sources out of the group on socket; false when the
  // system refused one (or there is none).
  static bool BlockSources(UdpSocket& socket, Ipv4Address group, const NetInterface& where,
                           std::span<const Ipv4Address> sources);
  // The announcer and the listening socket and table, when discovery is on.
  void OpenDiscovery(const RigConfig& config, NetPorts ports);
  RefusalStats Refusals(const NetworkOutput& output) const;
  static ListenPlace FindListenPlace(const NetworkSettings& network);
  void Pace() EXCLUDES(pacerMutex_);
  void Wake() EXCLUDES(pacerMutex_);
  void Shutdown() EXCLUDES(pacerMutex_);

  const NetClock& clock_;
  SourceIdentity source_;
  std::vector<std::string> problems_;
  std::unique_ptr<OutputSockets> outputSockets_;
  std::vector<std::unique_ptr<UdpSocket>> inputSockets_;  // and the CID watch's
  std::unique_ptr<CidWatch> cidWatch_;       // with E1.31 outputs; before the input that uses it
  std::vector<std::uint16_t> groupsJoined_;  // E1.31 universes whose group a socket listens to
  // Those of them whose socket drops our own packets in the kernel.
  std::vector<std::uint16_t> groupsFiltered_;
  // E1.31 universes whose watch keeps our addresses out of the group.
  std::vector<std::uint16_t> groupsBlocked_;
  // The discovery socket listens on [network] interface, where the watch joins
  // the groups: another source on this machine is heard in its pages.
  bool discoveryBesideWatch_ = false;
  TickBatch tickBatch_;  // before the outputs, which send through it until they close
  // One per E1.31 sync universe and one for ArtSync, with outputs; before the
  // outputs, which mark their data there.
  std::vector<std::unique_ptr<SyncGroup>> syncGroups_;
  std::vector<Attached> outputs_;
  std::vector<std::unique_ptr<UniverseInput>> inputs_;
  std::unique_ptr<NetworkInput> e131Input_;
  std::unique_ptr<NetworkInput> artnetInput_;
  std::vector<NetworkInput::Listener> e131Listeners_;
  std::vector<NetworkInput::Listener> artnetListeners_;
  std::unique_ptr<DiscoveryAnnouncer> announcer_;   // polled by the pacer
  std::unique_ptr<DiscoveryTable> discoveryTable_;  // fed by the E1.31 input

  kepdmx::sync::Mutex pacerMutex_;
  kepdmx::sync::CondVar pacerWake_;
  bool pacerStop_ GUARDED_BY(pacerMutex_) = false;
  bool pacerWoken_ GUARDED_BY(pacerMutex_) = false;
  std::thread pacer_;  // started by the constructor, joined by Shutdown
};

}  // namespace kepdmx33
