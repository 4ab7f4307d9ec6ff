/*
 * Turns a TOML rig configuration text into a RigConfig. ConfigReader parses the text with the
 * toml_file helper and checks that each table holds only known keys. It then reads the network
 * table before the [[card]] array, each card followed at once by its nested outputs and inputs,
 * checking types, ranges and which keys need which others. Every complaint is thrown as a
 * ConfigError whose message starts with the configuration's name and, where known, line:column.
 * LoadRigConfigFile adds a cid derived from the file's path when the text names none, and
 * LoadEnvironmentConfig takes that path from an environment variable.
 */
#include "config/rig_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <tuple>

#include <toml++/toml.h>

#include "kepdmx_toml_file/toml_file.h"

namespace kepdmx33 {

namespace {

// A node's place is where its source region begins, so a complaint about a table points at its
// header line.
ConfigPlace PlaceOf(const toml::source_region& where) {
  return {where.begin.line, where.begin.column};
}

// Gives "name:line:column: what", or "name: what" when the line is 0 and no place is known; for
// example "rig.toml", {12, 5} and "x" give "rig.toml:12:5: x".
std::string PlaceText(std::string_view name, const ConfigPlace& place, std::string_view what) {
  std::ostringstream message;
  message << name;
  if (place.line > 0) message << ':' << place.line << ':' << place.column;
  message << ": " << what;
  return message.str();
}

// An interface as the configuration may name it: an IPv4 address, or a Linux
// interface name (1..15 characters, no blanks or slashes).
bool IsInterface(std::string_view text) {
  if (ParseIpv4(text)) return true;
  // An empty name is rejected here, before the character test, which would accept it vacuously.
  if (text.empty() || text.size() > 15) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || c == '@';
  });
}

// Reads one configuration text; every complaint names the place it concerns.
// New sections of the file get a Read... member of their own.
class ConfigReader {
 public:
  // The name prefixes every message and becomes RigConfig::name.
  explicit ConfigReader(std::string_view name) : name_(name) {}

  // Syntax errors from the parser keep their own line and column. Both top-level keys are
  // optional: a text with neither yields a config holding only its name and default network
  // settings.
  RigConfig Read(std::string_view text) const {
    toml::table root;
    try {
      root = kepdmx::toml_file::Parse(text, name_);
    } catch (const kepdmx::toml_file::Error& error) {
      throw ConfigError(PlaceText(name_, {error.line(), error.column()}, error.description()));
    }
    CheckKeys(root, {"card", "network"});
    RigConfig config;
    config.name = name_;
    // The network must be read before the cards, because ReadCards ends with checks that look at
    // config.network.
    if (const toml::node* network = root.get("network")) {
      config.network = ReadNetwork(*network);
    }
    if (const toml::node* cards = root.get("card")) ReadCards(*cards, config);
    return config;
  }

 private:
  // Fail never returns, so callers test a pointer, call Fail when it is null and then dereference
  // it with no else branch.
  [[noreturn]] void Fail(const toml::source_region& where, const std::string& what) const {
    throw ConfigError(PlaceText(name_, PlaceOf(where), what));
  }

  // The first key in the table's iteration order that is not in known is reported at the key's own
  // place, not the table's.
  void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> known) const {
    for (const auto& [key, value] : table) {
      if (std::ranges::find(known, key.str()) == known.end()) {
        Fail(key.source(), "unknown key \"" + std::string(key.str()) + "\"");
      }
    }
  }

  const toml::table& Table(const toml::node& node, std::string_view what) const {
    const toml::table* table = node.as_table();
    if (!table) Fail(node.source(), std::string(what) + " must be a table");
    return *table;
  }

  // The header only completes the message, telling the user how such tables are written, e.g.
  // "[[card.output]]".
  const toml::array& ArrayOfTables(const toml::node& node, std::string_view key,
                                   std::string_view header) const {
    const toml::array* array = node.as_array();
    if (!array || !array->is_array_of_tables()) {
      Fail(node.source(), std::string(key) + " must be an array of tables, each starting with " +
                              std::string(header));
    }
    return *array;
  }

  // Both bounds are inclusive and the message shows the rejected value: Integer(node, "priority",
  // 0, 200) on 250 fails with "priority must lie in 0..200, not 250".
  std::int64_t Integer(const toml::node& node, std::string_view key, std::int64_t low,
                       std::int64_t high) const {
    const auto* number = node.as_integer();
    if (!number) Fail(node.source(), std::string(key) + " must be an integer");
    if (number->get() < low || number->get() > high) {
      Fail(node.source(), std::string(key) + " must lie in " + std::to_string(low) + ".." +
                              std::to_string(high) + ", not " + std::to_string(number->get()));
    }
    return number->get();
  }

  bool Flag(const toml::node& node, std::string_view key) const {
    const auto* flag = node.as_boolean();
    if (!flag) Fail(node.source(), std::string(key) + " must be true or false");
    return flag->get();
  }

  std::string Text(const toml::node& node, std::string_view key) const {
    const auto* text = node.as_string();
    if (!text) Fail(node.source(), std::string(key) + " must be a string");
    return text->get();
  }

  // A missing array, a non-array or an empty one fails at the node; otherwise the first element
  // that is not a string holding an IPv4 address fails at that element. Order and duplicates are
  // kept as written.
  std::vector<Ipv4Address> Addresses(const toml::node& node, std::string_view key) const {
    const toml::array* array = node.as_array();
    if (!array || array->empty()) {
      Fail(node.source(),
           std::string(key) + " must be a list of IPv4 addresses, such as [\"192.0.2.1\"]");
    }
    std::vector<Ipv4Address> addresses;
    for (const toml::node& element : *array) {
      const auto* text = element.as_string();
      const auto address = text ? ParseIpv4(text->get()) : std::nullopt;
      if (!address) Fail(element.source(), std::string(key) + ": not an IPv4 address");
      addresses.push_back(*address);
    }
    return addresses;
  }

  // Every key is optional. Places are kept for interface, input_interface, address and discovery
  // so that later messages can point back at them; discovery stays unset when absent so that
  // Discovers falls back to its default.
  NetworkSettings ReadNetwork(const toml::node& node) const {
    const toml::table& table = Table(node, "network");
    CheckKeys(table, {"interface", "input_interface", "address", "source_name", "cid",
                      "share_ports", "discovery"});
    NetworkSettings network;
    // The place is recorded only after the value has passed, so an absent key leaves both value
    // and place at their defaults.
    auto readInterface = [&](std::string_view key, std::string& value, ConfigPlace& place) {
      const toml::node* entry = table.get(key);
      if (!entry) return;
      value = Text(*entry, key);
      if (!IsInterface(value)) {
        Fail(entry->source(), std::string(key) + " must be an IPv4 address or an interface name");
      }
      place = PlaceOf(entry->source());
    };
    readInterface("interface", network.interface, network.interfacePlace);
    readInterface("input_interface", network.inputInterface, network.inputInterfacePlace);
    if (const toml::node* address = table.get("address")) {
      network.address = ParseIpv4(Text(*address, "address"));
      if (!network.address) Fail(address->source(), "address must be an IPv4 address");
      network.addressPlace = PlaceOf(address->source());
    }
    if (const toml::node* name = table.get("source_name")) {
      network.sourceName = Text(*name, "source_name");
      // size() counts bytes of the UTF-8 text, not characters, so fewer than 63 non-ASCII
      // characters can already exceed the limit.
      if (network.sourceName.size() > 63) {
        Fail(name->source(), "source_name must be at most 63 bytes long");
      }
    }
    if (const toml::node* cid = table.get("cid")) {
      network.cid = ParseUuid(Text(*cid, "cid"));
      if (!network.cid) {
        Fail(cid->source(), "cid must be a UUID such as \"0123abcd-4567-89ab-cdef-0123456789ab\"");
      }
    }
    // share_ports and discovery test the boolean inline rather than through Flag, with the same
    // wording of message.
    if (const toml::node* share = table.get("share_ports")) {
      const auto* flag = share->as_boolean();
      if (!flag) Fail(share->source(), "share_ports must be true or false");
      network.sharePorts = flag->get();
    }
    if (const toml::node* discovery = table.get("discovery")) {
      const auto* flag = discovery->as_boolean();
      if (!flag) Fail(discovery->source(), "discovery must be true or false");
      network.discovery = flag->get();
      network.discoveryPlace = PlaceOf(discovery->source());
    }
    return network;
  }

  // The lines map finds repeated card addresses. Outputs and inputs are read right after their
  // card, each against all those read so far, so their duplicates are found across cards too. Two
  // checks that need the network section run after the loop.
  void ReadCards(const toml::node& node, RigConfig& config) const {
    const toml::array& cards = ArrayOfTables(node, "card", "[[card]]");
    std::map<std::int16_t, std::uint32_t> lines;  // address → line of its first card
    for (const toml::node& element : cards) {
      // ArrayOfTables has checked that every element is a table, so the dereference of as_table()
      // is covered.
      const toml::table& table = *element.as_table();
      CardConfig card = ReadCard(table);
      auto [first, inserted] = lines.emplace(card.address, table.source().begin.line);
      if (!inserted) {
        Fail(table.source(), "a second card at address " + std::to_string(card.address) +
                                 " (the first is at line " + std::to_string(first->second) + ")");
      }
      // The card is appended before its outputs and inputs are read; each of those takes the
      // card's address from the CardConfig passed in.
      config.cards.push_back(card);
      if (const toml::node* outputs = table.get("output")) {
        for (const toml::node& output : ArrayOfTables(*outputs, "output", "[[card.output]]")) {
          config.outputs.push_back(ReadOutput(*output.as_table(), card, config.outputs));
        }
      }
      if (const toml::node* inputs = table.get("input")) {
        for (const toml::node& input : ArrayOfTables(*inputs, "input", "[[card.input]]")) {
          config.inputs.push_back(ReadInput(*input.as_table(), card, config.inputs));
        }
      }
    }
    const NetworkSettings& net = config.network;
    // artnet_broadcast = true is only recorded while reading; whether an interface exists is known
    // only now, and the complaint points at the output's table.
    for (const OutputConfig& output : config.outputs) {
      if (output.artnetBroadcastInterface && net.interface.empty()) {
        throw ConfigError(PlaceText(name_, output.place,
                                    "artnet_broadcast = true needs [network] interface: the "
                                    "network whose broadcast address it sends to"));
      }
    }
    // Inputs need somewhere to listen: any one of address, interface or input_interface will do.
    // The complaint points at the first input, whichever card it belongs to.
    if (!config.inputs.empty() && !net.address && net.interface.empty() &&
        net.inputInterface.empty()) {
      throw ConfigError(PlaceText(name_, config.inputs.front().place,
                                  "inputs need [network] address or interface: where they listen"));
    }
  }

  // address and type are required; firmware and model are optional.
  CardConfig ReadCard(const toml::table& table) const {
    CheckKeys(table, {"address", "type", "firmware", "output", "input", "model"});
    CardConfig card;

    const toml::node& address = Required(table, "card", "address");
    const auto* number = address.as_integer();
    if (!number) Fail(address.source(), "address must be an integer");
    // The range 1..32767 fits std::int16_t, so the cast below keeps the value.
    if (number->get() < 1 || number->get() > 32767) {
      Fail(address.source(), "address must lie in 1..32767, not " + std::to_string(number->get()));
    }
    card.address = static_cast<std::int16_t>(number->get());

    const toml::node& type = Required(table, "card", "type");
    const auto* typeName = type.as_string();
    const auto model = typeName ? ModelFromName(typeName->get()) : std::nullopt;
    if (!model) Fail(type.source(), "type must be \"A12\", \"A16\" or \"D2\"");
    card.model = *model;

    if (const toml::node* firmware = table.get("firmware")) {
      const auto* state = firmware->as_string();
      if (!state || (state->get() != "loaded" && state->get() != "none")) {
        Fail(firmware->source(), "firmware must be \"loaded\" or \"none\"");
      }
      // Set only when the key is present; otherwise firmwareLoaded keeps CardConfig's default.
      card.firmwareLoaded = state->get() == "loaded";
    }

    // Cards are emulated unless model = "fast" says otherwise.
    card.behaviour = CardBehaviour::kEmulated;
    if (const toml::node* model = table.get("model")) {
      const auto* name = model->as_string();
      if (!name || (name->get() != "fast" && name->get() != "emulated")) {
        Fail(model->source(), "model must be \"fast\" or \"emulated\"");
      }
      card.behaviour = name->get() == "emulated" ? CardBehaviour::kEmulated : CardBehaviour::kFast;
    }
    return card;
  }

  // The universe within the card that an output or input names.
  int CardUniverse(const toml::table& table, std::string_view what, const CardConfig& card) const {
    // Universes count from 0 within the card: on a model with one universe only 0 passes, and
    // anything else fails with the range 0..0.
    const toml::node& node = Required(table, what, "universe");
    const int last = UniverseCount(card.model) - 1;
    return static_cast<int>(Integer(node, "universe", 0, last));
  }

  // An output needs e131, artnet or both. A key that depends on another fails at its own place
  // when that other key is absent, and each key is type- and range-checked first.
  OutputConfig ReadOutput(const toml::table& table, const CardConfig& card,
                          const std::vector<OutputConfig>& earlier) const {
    CheckKeys(table, {"universe", "e131", "e131_unicast", "priority", "artnet", "artnet_unicast",
                      "rate", "artnet_broadcast", "ipv6", "sync", "force_sync", "artnet_sync"});
    OutputConfig output;
    output.address = card.address;
    output.universe = CardUniverse(table, "output", card);
    output.place = PlaceOf(table.source());
    const toml::node* e131 = table.get("e131");
    const toml::node* artnet = table.get("artnet");
    if (!e131 && !artnet) Fail(table.source(), "an output needs e131 or artnet (or both)");
    if (e131) {
      output.e131 = static_cast<std::uint16_t>(Integer(*e131, "e131", 1, 63999));
    }
    if (const toml::node* hosts = table.get("e131_unicast")) {
      if (!e131) Fail(hosts->source(), "e131_unicast needs e131");
      ReadE131Unicast(*hosts, output);
    }
    // Flag runs before the dependency check, so a non-boolean ipv6 is reported as such first; ipv6
    // = false may stand beside e131_unicast.
    if (const toml::node* ipv6 = table.get("ipv6")) {
      output.ipv6 = Flag(*ipv6, "ipv6");
      if (!e131) Fail(ipv6->source(), "ipv6 needs e131: Art-Net goes over IPv4 only");
      if (output.ipv6 && table.get("e131_unicast")) {
        Fail(ipv6->source(),
             "ipv6 goes without e131_unicast: unicast hosts are IPv4 or IPv6 addresses already");
      }
    }
    if (const toml::node* priority = table.get("priority")) {
      if (!e131) Fail(priority->source(), "priority needs e131: Art-Net has no priority");
      output.priority = static_cast<std::uint8_t>(Integer(*priority, "priority", 0, 200));
    }
    if (artnet) {
      output.artnet = static_cast<std::uint16_t>(Integer(*artnet, "artnet", 0, 32767));
    }
    if (const toml::node* hosts = table.get("artnet_unicast")) {
      if (!artnet) Fail(hosts->source(), "artnet_unicast needs artnet");
      output.artnetUnicast = Addresses(*hosts, "artnet_unicast");
    }
    if (const toml::node* broadcast = table.get("artnet_broadcast")) {
      ReadArtNetBroadcast(*broadcast, artnet != nullptr, output);
    }
    // Art-Net packets need a destination: unicast hosts, a broadcast address, or broadcast on the
    // interface. artnet_broadcast = false counts as none.
    if (artnet && output.artnetUnicast.empty() && !output.artnetBroadcast &&
        !output.artnetBroadcastInterface) {
      Fail(artnet->source(),
           "artnet needs artnet_unicast or artnet_broadcast: where its packets go");
    }
    if (const toml::node* rate = table.get("rate")) {
      const auto value = rate->value<double>();  // an integer or a float
      if (!value || !rate->is_number()) Fail(rate->source(), "rate must be a number");
      // Written as a negated range test, so NaN also fails: every comparison with NaN is false, so
      // the whole condition holds.
      if (!(*value >= 1 && *value <= 1000)) {
        Fail(rate->source(), "rate must lie in 1..1000 packets per second");
      }
      output.rate = *value;
    }
    // Read after e131 and artnet, because the sync checks look at output.e131 and output.artnet.
    ReadOutputSync(table, output);
    // Each earlier output, from any card, is compared on three counts: the same card and universe,
    // the same E1.31 universe, the same Art-Net port-address. The message cites the earlier
    // output's line.
    for (const OutputConfig& other : earlier) {
      const std::string line = " (line " + std::to_string(other.place.line) + ")";
      if (other.address == output.address && other.universe == output.universe) {
        Fail(table.source(), "a second output for universe " + std::to_string(output.universe) +
                                 " of the card at " + std::to_string(card.address) + line);
      }
      // output.e131 holds a value here, so an earlier output without e131 compares unequal and
      // never matches.
      if (e131 != nullptr && other.e131 == output.e131) {
        Fail(e131->source(),
             "E1.31 universe " + std::to_string(*output.e131) + " is sent already" + line);
      }
      if (artnet != nullptr && other.artnet == output.artnet) {
        Fail(artnet->source(),
             "Art-Net port-address " + std::to_string(*output.artnet) + " is sent already" + line);
      }
    }
    return output;
  }

  // e131_unicast: IPv4 and IPv6 addresses, each kept with its family.
  void ReadE131Unicast(const toml::node& node, OutputConfig& output) const {
    const toml::array* array = node.as_array();
    if (!array || array->empty()) {
      Fail(node.source(),
           "e131_unicast must be a list of IPv4 or IPv6 addresses, such as "
           "[\"192.0.2.1\"]");
    }
    for (const toml::node& element : *array) {
      const auto* text = element.as_string();
      if (const auto v4 = text ? ParseIpv4(text->get()) : std::nullopt) {
        output.e131Unicast.push_back(*v4);
      } else if (const auto v6 = text ? ParseIpv6(text->get()) : std::nullopt;
                 v6 && !v6->IsMulticast()) {
        output.e131Unicast6.push_back(*v6);
      } else {
        Fail(element.source(), "e131_unicast: not an IPv4 or IPv6 unicast address");
      }
    }
  }

  // The synchronization of an output's packets: E1.31 sync universe and
  // option, ArtSync.
  void ReadOutputSync(const toml::table& table, OutputConfig& output) const {
    // The checks use output.e131 and output.artnet, so this must run after they are read;
    // force_sync = false and artnet_sync = false pass without their base keys.
    if (const toml::node* sync = table.get("sync")) {
      if (!output.e131) Fail(sync->source(), "sync needs e131: it names an E1.31 universe");
      output.sync = static_cast<std::uint16_t>(Integer(*sync, "sync", 1, 63999));
    }
    if (const toml::node* force = table.get("force_sync")) {
      output.forceSync = Flag(*force, "force_sync");
      if (output.forceSync && !output.sync) {
        Fail(force->source(), "force_sync needs sync: it is an option of synchronized packets");
      }
    }
    if (const toml::node* artnetSync = table.get("artnet_sync")) {
      output.artnetSync = Flag(*artnetSync, "artnet_sync");
      if (output.artnetSync && !output.artnet) {
        Fail(artnetSync->source(), "artnet_sync needs artnet");
      }
    }
  }

  // artnet_broadcast: an address, or true for the one of [network] interface's
  // network; false leaves it off.
  void ReadArtNetBroadcast(const toml::node& node, bool artnet, OutputConfig& output) const {
    // The artnet dependency is checked before the value, so any value fails when artnet is absent.
    if (!artnet) Fail(node.source(), "artnet_broadcast needs artnet");
    // A boolean sets only the interface flag and leaves the explicit address unset; false turns
    // both off.
    if (const auto* flag = node.as_boolean()) {
      output.artnetBroadcastInterface = flag->get();
      return;
    }
    const auto* text = node.as_string();
    const auto address = text ? ParseIpv4(text->get()) : std::nullopt;
    if (!address || (address->value >> 28) == 0xE) {
      Fail(node.source(),
           "artnet_broadcast must be a directed broadcast address such as \"192.0.2.255\", or "
           "true for the one of [network] interface's network");
    }
    output.artnetBroadcast = address;
  }

  // The A12 check comes first, so such a card's input fails on its model before any of its keys
  // are looked at. Exactly one protocol is allowed, and only card and universe are checked for
  // duplicates among earlier inputs.
  InputConfig ReadInput(const toml::table& table, const CardConfig& card,
                        const std::vector<InputConfig>& earlier) const {
    CheckKeys(table, {"universe", "e131", "artnet", "sources", "accept", "max_sources", "merge",
                      "artnet_merge", "ipv6", "sync"});
    if (card.model == CardModel::kA12) {
      Fail(table.source(), "an A12 card does not receive: inputs need an A16 or a D2");
    }
    InputConfig input;
    input.address = card.address;
    input.universe = CardUniverse(table, "input", card);
    input.place = PlaceOf(table.source());
    const toml::node* e131 = table.get("e131");
    const toml::node* artnet = table.get("artnet");
    if (e131 && artnet) Fail(artnet->source(), "an input takes e131 or artnet, not both");
    if (e131) {
      input.protocol = NetProtocol::kE131;
      input.netUniverse = static_cast<std::uint16_t>(Integer(*e131, "e131", 1, 63999));
    } else if (artnet) {
      input.protocol = NetProtocol::kArtNet;
      input.netUniverse = static_cast<std::uint16_t>(Integer(*artnet, "artnet", 0, 32767));
    } else {
      Fail(table.source(), "an input needs e131 or artnet");
    }
    if (const toml::node* sources = table.get("sources")) {
      input.sources = Addresses(*sources, "sources");
    }
    if (const toml::node* accept = table.get("accept")) {
      // The conflict with sources is reported before the value is checked, so even a valid accept
      // fails beside sources.
      if (table.get("sources")) {
        Fail(accept->source(), "accept goes without sources: sources names the senders already");
      }
      const auto* text = accept->as_string();
      if (!text || (text->get() != "local" && text->get() != "any")) {
        Fail(accept->source(), "accept must be \"local\" or \"any\"");
      }
      input.accept = text->get() == "any" ? AcceptFrom::kAny : AcceptFrom::kLocalNetwork;
    }
    if (const toml::node* limit = table.get("max_sources")) {
      input.maxSources = static_cast<int>(Integer(*limit, "max_sources", 1, 64));
    }
    // The protocol must be known first, because it decides which merge key is allowed.
    input.merge = ReadMerge(table, input.protocol);
    if (const toml::node* ipv6 = table.get("ipv6")) {
      input.ipv6 = Flag(*ipv6, "ipv6");
      if (input.ipv6 && input.protocol != NetProtocol::kE131) {
        Fail(ipv6->source(), "ipv6 needs e131: Art-Net goes over IPv4 only");
      }
      if (input.ipv6 && !input.sources.empty()) {
        Fail(ipv6->source(), "ipv6 goes without sources, which are IPv4 addresses");
      }
    }
    if (const toml::node* sync = table.get("sync")) {
      if (input.protocol != NetProtocol::kE131) {
        Fail(sync->source(), "sync needs e131: it names an E1.31 synchronization universe");
      }
      input.sync = static_cast<std::uint16_t>(Integer(*sync, "sync", 1, 63999));
    }
    for (const InputConfig& other : earlier) {
      if (other.address == input.address && other.universe == input.universe) {
        Fail(table.source(), "a second input for universe " + std::to_string(input.universe) +
                                 " of the card at " + std::to_string(card.address) + " (line " +
                                 std::to_string(other.place.line) + ")");
      }
    }
    return input;
  }

  // merge for an E1.31 input, artnet_merge for an Art-Net one.
  MergeMode ReadMerge(const toml::table& table, NetProtocol protocol) const {
    const bool e131 = protocol == NetProtocol::kE131;
    if (const toml::node* other = table.get(e131 ? "artnet_merge" : "merge")) {
      Fail(other->source(), e131 ? "artnet_merge needs artnet: E1.31 inputs take merge"
                                 : "merge needs e131: Art-Net inputs take artnet_merge");
    }
    const toml::node* node = table.get(e131 ? "merge" : "artnet_merge");
    if (!node) return MergeMode::kHtp;
    const auto* text = node->as_string();
    const std::string_view other = e131 ? "single" : "ltp";
    if (!text || (text->get() != "htp" && text->get() != other)) {
      Fail(node->source(), std::string(e131 ? "merge" : "artnet_merge") + " must be \"htp\" or \"" +
                               std::string(other) + "\"");
    }
    if (text->get() == "htp") return MergeMode::kHtp;
    return e131 ? MergeMode::kSingle : MergeMode::kLtp;
  }

  // A missing key is reported at the table's place, naming its section, e.g. card needs "address".
  const toml::node& Required(const toml::table& table, std::string_view what,
                             std::string_view key) const {
    const toml::node* node = table.get(key);
    if (!node) Fail(table.source(), std::string(what) + " needs \"" + std::string(key) + "\"");
    return *node;
  }

  std::string name_;
};

}  // namespace

// An explicit discovery setting always wins. Otherwise it is on when an E1.31 output has no
// unicast hosts, when any input is E1.31, or when an E1.31 output exists and an interface is set:
// one output with only e131_unicast and no inputs gives true with interface "eth0" and false
// without it.
bool RigConfig::Discovers() const {
  // By default only where E1.31 multicast is configured already: unicast
  // outputs alone send nothing to a group.
  const bool multicast =
      std::ranges::any_of(outputs,
                          [](const OutputConfig& o) { return o.e131 && o.e131Unicast.empty(); }) ||
      std::ranges::any_of(inputs,
                          [](const InputConfig& i) { return i.protocol == NetProtocol::kE131; });
  const bool e131 =
      std::ranges::any_of(outputs, [](const OutputConfig& o) { return o.e131.has_value(); });
  return network.discovery.value_or(multicast || (e131 && !network.interface.empty()));
}

// No cid default is added here; only LoadRigConfigFile does that.
RigConfig LoadRigConfig(std::string_view text, std::string_view name) {
  return ConfigReader(name).Read(text);
}

// Read errors become ConfigErrors with the helper's message.
RigConfig LoadRigConfigFile(const std::string& path) {
  std::string text;
  try {
    text = kepdmx::toml_file::ReadText(path);
  } catch (const kepdmx::toml_file::Error& error) {
    throw ConfigError(error.what());
  }
  RigConfig config = LoadRigConfig(text, path);
  // Without a cid, the absolute, lexically normalised path goes to StableCid, so the same file
  // reached through different relative paths gives the same text; when absolute fails, the path is
  // used as given.
  if (!config.network.cid) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    config.network.cid = StableCid(error ? path : absolute.lexically_normal().string());
  }
  return config;
}

std::optional<RigConfig> LoadEnvironmentConfig() {
  const char* path = std::getenv(kConfigVariable);
  // An unset or empty variable gives nullopt; a path that is set but fails to load throws
  // ConfigError instead.
  if (path == nullptr || *path == '\0') return std::nullopt;
  return LoadRigConfigFile(path);
}

std::string ConfigMessage(const RigConfig& config, const ConfigPlace& place,
                          std::string_view what) {
  // Uses the same format as the reader's own messages, prefixed with the configuration's name.
  return PlaceText(config.name, place, what);
}

}  // namespace kepdmx33
