// The driver library's configuration: which virtual cards stand at which base
// addresses, and which of their universes the network bridge sends out or takes
// levels from. A TOML file, named by the environment variable KEPDMX33_CONFIG:
//
//   [network]                    # optional without inputs; the rest has defaults
//   interface = "127.0.0.1"      # where E1.31 multicast goes out, inputs listen and
//                                # the groups of the universes sent are watched for
//                                # our CID from other sources:
//                                # an interface's IPv4 address or its name
//                                # (default: the routing table decides)
//   input_interface = "eth1"     # where inputs listen, when not at interface
//                                # (default: interface, else the one of address)
//   address = "127.0.0.1"        # local address the sockets bind to: the source of
//                                # what is sent, where inputs take unicast and what
//                                # Art-Net announces (default: sending from any
//                                # address; inputs at the first IPv4 address of
//                                # their interface)
//   source_name = "kepdmx"       # E1.31 source name, at most 63 bytes
//   cid = "5c2d...-..."          # E1.31 CID; default: derived from this machine
//                                # and the file's absolute path (cid.h)
//   share_ports = false          # true: inputs share ports 5568 and 6454 with
//                                # programs that share them too (olad); default:
//                                # the ports are ours alone, and a port another
//                                # program holds leaves its inputs off
//   discovery = true             # E1.31 universe discovery: every 10 s the E1.31
//                                # universes sent are announced to 239.255.250.214
//                                # (out of interface), and the sources that announce
//                                # theirs are listed (listening on the inputs'
//                                # interface, else interface); default: on with
//                                # E1.31 inputs or multicast outputs, or E1.31
//                                # outputs and interface named
//
//   [[card]]
//   address = 256        # base address, 1..32767, each address once
//   type = "D2"          # "A12", "A16" or "D2"
//   firmware = "loaded"  # optional: start with the card's own image in memory
//                        # ("none", the default: blank memory)
//   model = "fast"       # optional: act out what the image in the card's memory
//                        # does, at once ("emulated", the default: run that
//                        # program on an emulated MCS-51 core, frames decoded
//                        # from its lines; dmxhost's card command shows its core)
//
//     [[card.output]]    # frames of a card universe onto the network
//     universe = 0       # the universe within the card: 0, or 1 on a D2
//     e131 = 7           # E1.31 universe 1..63999 ...
//     e131_unicast = ["192.0.2.10"]  # ... sent to these hosts, IPv4 or IPv6
//                                    # ("2001:db8::10") (default: multicast
//                                    # to the universe's group 239.255.hi.lo)
//     ipv6 = false       # true: E1.31 multicast to the universe's IPv6 group
//                        # ff18::8300:XXXX (the universe in the last 16 bits)
//                        # out of [network] interface; goes without
//                        # e131_unicast
//     priority = 100     # E1.31 priority 0..200
//     artnet = 0x0001    # and/or Art-Net port-address 0..32767 ...
//     artnet_unicast = ["192.0.2.20"] # ... sent to these nodes, and/or
//     artnet_broadcast = "192.0.2.255" # ... to this directed broadcast address;
//                                      # true: the one of [network] interface's
//                                      # network (default: none; one of the two
//                                      # is required)
//     rate = 44          # at most this many packets per second (1..1000)
//     sync = 7000        # E1.31 synchronization universe 1..63999 (optional): the
//                        # data packets name it, and after each refresh tick that
//                        # sent data of its outputs one sync packet goes to its
//                        # group (or, for unicast outputs, to their hosts)
//     force_sync = false # with sync: set the Force_Synchronization option: when
//                        # sync packets stop, receivers may apply levels at once
//                        # (false: they hold them until sync packets come again)
//     artnet_sync = false  # true: after each refresh tick that sent ArtDmx, one
//                          # ArtSync to each of its nodes
//
//     [[card.input]]     # levels of a receive area from the network
//     universe = 0       # an A16's only universe (in receive direction), or a
//                        # D2's receive area 0 or 1
//     e131 = 9           # E1.31 universe, or artnet = port-address: one of them
//     sources = ["192.0.2.30"]  # only these senders count, wherever they are
//     accept = "local"   # without sources: "local" (the default) takes senders on
//                        # the networks of the interface inputs listen on (and
//                        # of address); "any" takes every sender that reaches it
//     max_sources = 8    # sources tracked at once, 1..64; a new one of higher
//                        # priority takes the place of the lowest
//     merge = "htp"      # E1.31: sources of the highest priority (per slot, for
//                        # sources that send per-slot priorities) are merged,
//                        # highest level wins ("htp", the default); "single":
//                        # one of them is in charge (the first heard keeps it)
//     artnet_merge = "htp"  # Art-Net: two senders are merged, highest level
//                        # wins ("htp", the default) or the latest packet's
//                        # slots win ("ltp"); a third sender is refused while
//                        # two merge, and a sender silent for 10 s leaves
//     ipv6 = false       # true (E1.31 only): listen over IPv6 instead, to the
//                        # universe's group ff18::8300:XXXX joined on the
//                        # input interface and to unicast at port 5568 of any
//                        # IPv6 address of this machine; with accept = "local"
//                        # senders count from ::1 and link-local (fe80::/10)
//                        # addresses
//     sync = 7000        # E1.31 only, optional: also join this synchronization
//                        # universe's group. Levels of data packets that name a
//                        # sync universe wait for its sync packet (multicast here,
//                        # or unicast) and then reach the card together. Without
//                        # a sync packet for 2.5 s, levels of packets with the
//                        # Force_Synchronization option are applied at once;
//                        # others stay held until sync packets come again.
//                        # Art-Net inputs follow ArtSync from their controller
//                        # without a setting (at once again after 4 s without)
//
// Each E1.31 universe and Art-Net port-address is sent from one card universe
// only; a card universe has at most one output and one input. Inputs need
// [network] address, interface or input_interface. Without outputs, inputs
// and discovery = true nothing goes on the network. Unknown keys and values of
// the wrong kind are errors. The system may still refuse a setting when the library loads (an
// interface that does not exist, a port another program holds): that leaves
// off only the outputs and inputs that need it, each reported on standard
// error at its [[card.output]] or [[card.input]] line.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "card/card_model.h"
#include "protocol/cid.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

inline constexpr const char* kConfigVariable = "KEPDMX33_CONFIG";

// A configuration that cannot be used. The message names the file and, where
// the fault has one, the line and column: "rig.toml:3:11: ...".
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a setting stands in the file, for messages about it later on.
struct ConfigPlace {
  std::uint32_t line = 0;  // 0: not from the file
  std::uint32_t column = 0;
};

struct NetworkSettings {
  std::string interface;  // empty: the routing table decides
  ConfigPlace interfacePlace;
  std::string inputInterface;  // empty: interface
  ConfigPlace inputInterfacePlace;
  std::optional<Ipv4Address> address;
  ConfigPlace addressPlace;
  std::string sourceName = "kepdmx";
  std::optional<Cid> cid;  // LoadRigConfigFile fills it in when the file has none
  // Inputs let other programs bind their ports too.
  bool sharePorts = false;
  // E1.31 universe discovery: announce the universes sent and list the
  // sources heard. nullopt: RigConfig::Discovers decides.
  std::optional<bool> discovery;
  ConfigPlace discoveryPlace;
};

struct OutputConfig {
  std::int16_t address = 0;  // the card's base address
  int universe = 0;          // within the card
  std::optional<std::uint16_t> e131;
  std::vector<Ipv4Address> e131Unicast;  // empty: multicast
  std::uint8_t priority = 100;
  std::optional<std::uint16_t> artnet;
  std::vector<Ipv4Address> artnetUnicast;
  double rate = 44;  // packets per second per protocol, at most
  // Where its [[card.output]] line stands.
  ConfigPlace place;
  // Art-Net also to a directed broadcast address: this one, or with
  // artnetBroadcastInterface the one of [network] interface's network, which
  // the bridge fills in here when it opens the output.
  std::optional<Ipv4Address> artnetBroadcast;
  bool artnetBroadcastInterface = false;
  // E1.31 multicast to the universe's IPv6 group instead of its IPv4 one.
  bool ipv6 = false;
  std::vector<Ipv6Address> e131Unicast6;  // the IPv6 hosts among e131_unicast
  // E1.31 goes to the universe's group (IPv4 or IPv6): no unicast hosts.
  bool E131Multicast() const { return e131 && e131Unicast.empty() && e131Unicast6.empty(); }
  // The E1.31 synchronization universe its data packets name; after each tick
  // one sync packet goes there. nullopt: no synchronization.
  std::optional<std::uint16_t> sync;
  bool forceSync = false;   // the data packets' Force_Synchronization option (needs sync)
  bool artnetSync = false;  // an ArtSync to its nodes after each tick's ArtDmx
};

enum class NetProtocol { kE131, kArtNet };

// Whom an input without a sources list takes levels from.
enum class AcceptFrom {
  kLocalNetwork,  // senders on a network of the interface it listens on
  kAny,           // any sender that reaches it
};

inline constexpr int kDefaultMaxSources = 8;

// How an input makes one universe of the levels of several sources.
enum class MergeMode {
  kHtp,     // highest level per slot among the sources of the highest priority
  kLtp,     // Art-Net: the latest data per slot
  kSingle,  // E1.31: one source of the highest priority is in charge
};

struct InputConfig {
  std::int16_t address = 0;
  int universe = 0;
  NetProtocol protocol = NetProtocol::kE131;
  std::uint16_t netUniverse = 0;     // E1.31 universe or Art-Net port-address
  std::vector<Ipv4Address> sources;  // empty: as accept says
  AcceptFrom accept = AcceptFrom::kLocalNetwork;
  int maxSources = kDefaultMaxSources;  // sources tracked at once
  ConfigPlace place;                    // where its [[card.input]] line stands
  MergeMode merge = MergeMode::kHtp;    // merge (E1.31) or artnet_merge
  // E1.31 over IPv6: the universe's IPv6 group and unicast to any IPv6
  // address of this machine, instead of IPv4.
  bool ipv6 = false;
  // An E1.31 synchronization universe whose group the input joins, for sources
  // that send their sync packets by multicast.
  std::optional<std::uint16_t> sync;
};

struct RigConfig {
  std::vector<CardConfig> cards;  // in the file's order
  NetworkSettings network;
  std::vector<OutputConfig> outputs;  // in the file's order
  std::vector<InputConfig> inputs;
  std::string name;  // the file, as messages name it

  bool UsesNetwork() const {
    return !outputs.empty() || !inputs.empty() || network.discovery.value_or(false);
  }
  // Whether E1.31 universe discovery is on: [network] discovery, by default
  // with E1.31 inputs or multicast outputs, or E1.31 outputs and [network]
  // interface named.
  bool Discovers() const;
};

// Parses a configuration text; name stands for the file in messages. Throws
// ConfigError.
RigConfig LoadRigConfig(std::string_view text, std::string_view name);
// Reads and parses the file at path, and gives it its stable CID when it names
// none. Throws ConfigError, also when the file cannot be read.
RigConfig LoadRigConfigFile(const std::string& path);
// The configuration of the file that KEPDMX33_CONFIG names; nullopt when the
// variable is unset or empty. Throws ConfigError.
std::optional<RigConfig> LoadEnvironmentConfig();

// "name:line:column: what" for a place in the configuration (without the line
// and column for a place not from the file).
std::string ConfigMessage(const RigConfig& config, const ConfigPlace& place, std::string_view what);

}  // namespace kepdmx33
