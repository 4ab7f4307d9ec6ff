// The configuration file of the driver library.
#include "config/rig_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/cid.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

// Cards come out in the order they appear in the file. Leaving out firmware means not loaded, and
// leaving out model means emulated.
TEST(RigConfig, ReadsCardsInTheFilesOrder) {
  const RigConfig config = LoadRigConfig(R"(# the rig of the stage
[[card]]
address = 288
type = "A12"

[[card]]
address = 256
type = "D2"
firmware = "loaded"
model = "fast"

[[card]]
address = 32767
type = "A16"
firmware = "none"
model = "emulated"
)",
                                         "stage.toml");
  // Address 32767 is accepted, which matches the upper end of the 1..32767 range checked among the
  // rejected cases.
  ASSERT_EQ(config.cards.size(), 3u);
  EXPECT_EQ(config.cards[0].address, 288);
  EXPECT_EQ(config.cards[0].model, CardModel::kA12);
  EXPECT_FALSE(config.cards[0].firmwareLoaded);
  EXPECT_EQ(config.cards[1].address, 256);
  EXPECT_EQ(config.cards[1].model, CardModel::kD2);
  EXPECT_TRUE(config.cards[1].firmwareLoaded);
  EXPECT_EQ(config.cards[2].address, 32767);
  EXPECT_EQ(config.cards[2].model, CardModel::kA16);
  EXPECT_FALSE(config.cards[2].firmwareLoaded);
  EXPECT_EQ(config.cards[0].behaviour, CardBehaviour::kEmulated);  // by default
  EXPECT_EQ(config.cards[1].behaviour, CardBehaviour::kFast);
  EXPECT_EQ(config.cards[2].behaviour, CardBehaviour::kEmulated);

  // The rig built from this config is expected to answer CardAdr(0) with 3, the number of cards in
  // the file.
  auto rig = Rig::FromConfig(config);
  EXPECT_EQ(rig->CardAdr(0), 3);
  // Only the D2 at 256 is configured with firmware = "loaded". After DMXResOff it runs from the
  // image it already holds, without an explicit install.
  rig->DMXResOff(256);
  EXPECT_TRUE(rig->Card(256)->InRunLoop());  // started with its own image
  EXPECT_EQ(rig->Card(32767)->behaviour(), CardBehaviour::kEmulated);
}

// Neither an empty text nor one holding only a comment is an error. Both give an empty card list.
TEST(RigConfig, AnEmptyFileMeansNoCards) {
  EXPECT_TRUE(LoadRigConfig("", "empty.toml").cards.empty());
  EXPECT_TRUE(LoadRigConfig("# nothing yet\n", "empty.toml").cards.empty());
}

// One text that must be refused, paired with the exact ConfigError message expected for it.
struct BadConfig {
  std::string text;
  std::string message;  // the whole message
};

// Each text is refused with exactly its message.
void ExpectRejected(const std::vector<BadConfig>& cases) {
  // Cases are independent: a failure is recorded with ADD_FAILURE and the loop goes on to the next
  // case.
  for (const BadConfig& c : cases) {
    try {
      LoadRigConfig(c.text, "rig.toml");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const ConfigError& error) {
      // Messages are compared whole, so the "file:line:column:" prefix and the wording must both
      // match exactly.
      EXPECT_EQ(std::string(error.what()), c.message) << c.text;
    }
  }
}

// Positions follow the pattern "name:line:column". For a value error, the column is where the
// value starts: in "address = \"256\"" the quote sits at column 11, and in "type = 5" the 5 sits
// at column 8. Key-level problems point at column 1 of their line, and whole-card problems point
// at the card's [[card]] header line.
TEST(RigConfig, NamesFileAndLineOfWhatItRefuses) {
  // The duplicate-address case names the line of the second card's header (5) and the line of the
  // first (1). The single-bracket [card] case shows that card must be an array of tables.
  const std::vector<BadConfig> cases = {
      {"cards = 1\n", "rig.toml:1:1: unknown key \"cards\""},
      {"[[card]]\naddress = 256\ntype = \"D2\"\nport = 3\n", "rig.toml:4:1: unknown key \"port\""},
      {"[[card]]\naddress = \"256\"\ntype = \"D2\"\n", "rig.toml:2:11: address must be an integer"},
      {"[[card]]\naddress = 2.5e2\ntype = \"D2\"\n", "rig.toml:2:11: address must be an integer"},
      {"[[card]]\naddress = 0\ntype = \"D2\"\n",
       "rig.toml:2:11: address must lie in 1..32767, not 0"},
      {"[[card]]\naddress = 40000\ntype = \"D2\"\n",
       "rig.toml:2:11: address must lie in 1..32767, not 40000"},
      {"[[card]]\naddress = 256\ntype = \"D3\"\n",
       "rig.toml:3:8: type must be \"A12\", \"A16\" or \"D2\""},
      {"[[card]]\naddress = 256\ntype = 5\n",
       "rig.toml:3:8: type must be \"A12\", \"A16\" or \"D2\""},
      {"[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = true\n",
       "rig.toml:4:12: firmware must be \"loaded\" or \"none\""},
      {"[[card]]\naddress = 256\ntype = \"D2\"\nmodel = \"slow\"\n",
       "rig.toml:4:9: model must be \"fast\" or \"emulated\""},
      {"\n[[card]]\ntype = \"D2\"\n", "rig.toml:2:1: card needs \"address\""},
      {"[[card]]\naddress = 256\n", "rig.toml:1:1: card needs \"type\""},
      {"[[card]]\naddress = 256\ntype = \"D2\"\n\n[[card]]\naddress = 256\ntype = \"A12\"\n",
       "rig.toml:5:1: a second card at address 256 (the first is at line 1)"},
      {"[card]\naddress = 256\ntype = \"D2\"\n",
       "rig.toml:1:1: card must be an array of tables, each starting with [[card]]"},
  };
  ExpectRejected(cases);
}

TEST(RigConfig, SyntaxErrorsNameTheLineToo) {
  try {
    LoadRigConfig("[[card]]\naddress = 256\ntype = \"D2\n", "rig.toml");
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    // rfind with a start position of 0 finds a match only at the beginning, so comparing its
    // result to 0 tests whether the message starts with the prefix.
    EXPECT_EQ(std::string(error.what()).rfind("rig.toml:3:", 0), 0u) << error.what();
  }
}

TEST(RigConfig, FromAFile) {
  const std::string path = ::testing::TempDir() + "kepdmx33_config_test.toml";
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before it is loaded.
  std::ofstream(path) << "[[card]]\naddress = 300\ntype = \"A16\"\nfirmware = \"loaded\"\n";
  const RigConfig config = LoadRigConfigFile(path);
  ASSERT_EQ(config.cards.size(), 1u);
  EXPECT_EQ(config.cards[0].address, 300);

  // Opening the same path again truncates it, so only the new text with the unknown key is in the
  // file.
  std::ofstream(path) << "[[card]]\naddress = 300\ntype = \"A16\"\ncolour = 1\n";
  try {
    Rig::FromConfigFile(path);
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    // When loading from a file, the path itself takes the place of the name in the message prefix.
    EXPECT_EQ(std::string(error.what()), path + ":4:1: unknown key \"colour\"");
  }
  std::remove(path.c_str());
}

// A path that does not exist turns into a ConfigError whose message starts with the path and
// "cannot read the file", rather than some other exception.
TEST(RigConfig, AFileThatCannotBeReadIsAConfigError) {
  const std::string path = ::testing::TempDir() + "kepdmx33_no_such_config.toml";
  try {
    LoadRigConfigFile(path);
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(path + ": cannot read the file", 0), 0u)
        << error.what();
  }
}

// Besides the explicit values, this covers the defaults. An output without unicast hosts is
// multicast, with priority 100 and rate 44. An input gets accept = local and max_sources 8.
// Art-Net inputs use artnet_merge and E1.31 inputs use merge.
TEST(RigConfig, ReadsTheNetworkOutputsAndInputs) {
  const RigConfig config = LoadRigConfig(R"([network]
interface = "dmx1"
input_interface = "127.10.0.1"
address = "127.0.0.2"
source_name = "stage rack"
cid = "0123ABCD-4567-89ab-cdef-0123456789ab"
share_ports = true

[[card]]
address = 256
type = "D2"

  [[card.output]]
  universe = 1
  e131 = 7
  e131_unicast = ["127.0.0.1", "127.0.0.3"]
  priority = 150
  artnet = 0x0101
  artnet_unicast = ["127.0.0.4"]
  rate = 30.5

  [[card.output]]
  universe = 0
  e131 = 8

  [[card.input]]
  universe = 1
  artnet = 3
  sources = ["127.0.0.9"]
  artnet_merge = "ltp"

[[card]]
address = 288
type = "A16"

  [[card.input]]
  universe = 0
  e131 = 63999
  accept = "any"
  max_sources = 20
  merge = "single"
)",
                                         "stage.toml");
  EXPECT_EQ(config.name, "stage.toml");
  EXPECT_TRUE(config.UsesNetwork());
  EXPECT_EQ(config.network.interface, "dmx1");
  EXPECT_EQ(config.network.interfacePlace.line, 2u);
  EXPECT_EQ(config.network.inputInterface, "127.10.0.1");
  EXPECT_EQ(config.network.address, ParseIpv4("127.0.0.2"));
  EXPECT_EQ(config.network.addressPlace.line, 4u);
  EXPECT_EQ(config.network.sourceName, "stage rack");
  // The cid in the file mixes upper and lower case letters, yet it is expected to equal the
  // all-lowercase parse, so letter case is not significant.
  EXPECT_EQ(config.network.cid, ParseUuid("0123abcd-4567-89ab-cdef-0123456789ab"));
  EXPECT_TRUE(config.network.sharePorts);

  ASSERT_EQ(config.outputs.size(), 2u);
  const OutputConfig& full = config.outputs[0];
  EXPECT_EQ(full.address, 256);
  EXPECT_EQ(full.universe, 1);
  EXPECT_EQ(full.e131, 7);
  EXPECT_EQ(full.e131Unicast,
            (std::vector<Ipv4Address>{*ParseIpv4("127.0.0.1"), *ParseIpv4("127.0.0.3")}));
  EXPECT_EQ(full.priority, 150);
  // The hexadecimal integer 0x0101 is accepted as an Art-Net port-address.
  EXPECT_EQ(full.artnet, 0x0101);
  EXPECT_EQ(full.artnetUnicast, std::vector<Ipv4Address>{*ParseIpv4("127.0.0.4")});
  EXPECT_DOUBLE_EQ(full.rate, 30.5);
  // An output's place is the line of its [[card.output]] header, not the line of any of its keys.
  EXPECT_EQ(full.place.line, 13u);
  const OutputConfig& plain = config.outputs[1];
  EXPECT_EQ(plain.universe, 0);
  EXPECT_EQ(plain.e131, 8);
  EXPECT_TRUE(plain.e131Unicast.empty());  // multicast
  EXPECT_EQ(plain.priority, 100);
  // artnet is optional here: an output with e131 alone leaves it empty.
  EXPECT_FALSE(plain.artnet);
  EXPECT_DOUBLE_EQ(plain.rate, 44);

  ASSERT_EQ(config.inputs.size(), 2u);
  EXPECT_EQ(config.inputs[0].address, 256);
  EXPECT_EQ(config.inputs[0].universe, 1);
  EXPECT_EQ(config.inputs[0].protocol, NetProtocol::kArtNet);
  EXPECT_EQ(config.inputs[0].netUniverse, 3);
  EXPECT_EQ(config.inputs[0].sources, std::vector<Ipv4Address>{*ParseIpv4("127.0.0.9")});
  EXPECT_EQ(config.inputs[0].accept, AcceptFrom::kLocalNetwork);
  EXPECT_EQ(config.inputs[0].maxSources, 8);
  EXPECT_EQ(config.inputs[0].merge, MergeMode::kLtp);
  EXPECT_EQ(config.inputs[0].place.line, 26u);
  EXPECT_EQ(config.inputs[1].address, 288);
  EXPECT_EQ(config.inputs[1].protocol, NetProtocol::kE131);
  EXPECT_EQ(config.inputs[1].netUniverse, 63999);
  EXPECT_TRUE(config.inputs[1].sources.empty());
  EXPECT_EQ(config.inputs[1].accept, AcceptFrom::kAny);
  EXPECT_EQ(config.inputs[1].maxSources, 20);
  EXPECT_EQ(config.inputs[1].merge, MergeMode::kSingle);
}

// A [network] table with only an address is not enough to use the network. That takes at least one
// output or input, or discovery = true as seen further down.
TEST(RigConfig, WithoutOutputsOrInputsNothingGoesOnTheNetwork) {
  const RigConfig config = LoadRigConfig(
      "[network]\naddress = \"127.0.0.1\"\n[[card]]\naddress = 256\ntype = \"D2\"\n", "rig.toml");
  EXPECT_FALSE(config.UsesNetwork());
  EXPECT_EQ(config.network.sourceName, "kepdmx");
  // Loading from text leaves cid empty.
  EXPECT_FALSE(config.network.cid);  // given by LoadRigConfigFile
  EXPECT_FALSE(config.network.sharePorts);
}

// Universe discovery is on by default only where E1.31 multicast is
// configured: inputs, multicast outputs, or outputs and an interface named.
TEST(RigConfig, DiscoveryFollowsTheE131MulticastUnlessTheFileSays) {
  // Each case gives the [network] body, the entries after the card, and the expected Discovers and
  // UsesNetwork results. An explicit discovery key overrides the default both ways. discovery =
  // true alone, with no entries, also makes UsesNetwork true.
  struct Case {
    const char* network;
    const char* entries;
    bool discovers;
    bool usesNetwork;
  };
  const std::string card = "[[card]]\naddress = 256\ntype = \"D2\"\n";
  const char* multicast = "[[card.output]]\nuniverse = 0\ne131 = 7\n";
  // The output is E1.31 to a unicast host, so it has no multicast of its own. It discovers only
  // when an interface is named.
  const char* unicast = "[[card.output]]\nuniverse = 0\ne131 = 7\ne131_unicast = [\"127.0.0.1\"]\n";
  // This output is Art-Net only, so even with an interface named it triggers no discovery.
  const char* artnet =
      "[[card.output]]\nuniverse = 0\nartnet = 7\nartnet_unicast = [\"127.0.0.1\"]\n";
  const char* input = "[[card.input]]\nuniverse = 0\ne131 = 9\n";
  const std::vector<Case> cases = {
      {"address = \"127.0.0.1\"\n", "", false, false},
      {"", multicast, true, true},
      {"", unicast, false, true},
      {"interface = \"lo\"\n", unicast, true, true},
      {"interface = \"lo\"\n", artnet, false, true},
      {"address = \"127.0.0.1\"\n", input, true, true},
      {"discovery = false\n", multicast, false, true},
      {"discovery = true\n", unicast, true, true},
      {"discovery = true\n", "", true, true},
  };
  for (const Case& c : cases) {
    // Each text places the network keys under one [network] header, then the D2 card, then the
    // optional output or input.
    const std::string text = "[network]\n" + std::string(c.network) + card + c.entries;
    const RigConfig config = LoadRigConfig(text, "rig.toml");
    EXPECT_EQ(config.Discovers(), c.discovers) << text;
    EXPECT_EQ(config.UsesNetwork(), c.usesNetwork) << text;
  }
}

TEST(RigConfig, NamesTheLineOfAWrongNetworkEntry) {
  const std::string d2 = "[[card]]\naddress = 256\ntype = \"D2\"\n";  // lines 1..3
  const std::string out = d2 + "[[card.output]]\nuniverse = 0\n";     // lines 4..5
  const std::string in = d2 + "[[card.input]]\nuniverse = 0\n";
  // Universe limits depend on the model: 0..1 for D2 and 0..0 for A16, and an A12 takes no inputs.
  // Outputs must not repeat a card universe, an E1.31 universe or an Art-Net port-address. Several
  // keys are valid only alongside e131 or artnet, and inputs need a [network] address or
  // interface. A string of 64 bytes exceeds the 63-byte limit for source_name.
  const std::vector<BadConfig> cases = {
      {"network = 3\n", "rig.toml:1:11: network must be a table"},
      {"[network]\ncolour = 1\n", "rig.toml:2:1: unknown key \"colour\""},
      {"[network]\naddress = \"127.0.0.256\"\n", "rig.toml:2:11: address must be an IPv4 address"},
      {"[network]\ninterface = \"eth 0\"\n",
       "rig.toml:2:13: interface must be an IPv4 address or an interface name"},
      {"[network]\ninput_interface = 5\n", "rig.toml:2:19: input_interface must be a string"},
      {"[network]\nshare_ports = \"yes\"\n", "rig.toml:2:15: share_ports must be true or false"},
      {"[network]\ndiscovery = 1\n", "rig.toml:2:13: discovery must be true or false"},
      {"[network]\nsource_name = \"" + std::string(64, 'x') + "\"\n",
       "rig.toml:2:15: source_name must be at most 63 bytes long"},
      {"[network]\ncid = \"0123abcd\"\n",
       "rig.toml:2:7: cid must be a UUID such as \"0123abcd-4567-89ab-cdef-0123456789ab\""},
      {d2 + "output = 3\n",
       "rig.toml:4:10: output must be an array of tables, each starting with [[card.output]]"},
      {d2 + "[[card.output]]\ne131 = 1\n", "rig.toml:4:1: output needs \"universe\""},
      {d2 + "[[card.output]]\nuniverse = 2\ne131 = 1\n",
       "rig.toml:5:12: universe must lie in 0..1, not 2"},
      {out, "rig.toml:4:1: an output needs e131 or artnet (or both)"},
      {out + "e131 = 0\n", "rig.toml:6:8: e131 must lie in 1..63999, not 0"},
      {out + "e131 = 64000\n", "rig.toml:6:8: e131 must lie in 1..63999, not 64000"},
      {out + "e131 = 1\ne131_unicast = []\n",
       "rig.toml:7:16: e131_unicast must be a list of IPv4 or IPv6 addresses, such as "
       "[\"192.0.2.1\"]"},
      {out + "e131 = 1\ne131_unicast = [\"localhost\"]\n",
       "rig.toml:7:17: e131_unicast: not an IPv4 or IPv6 unicast address"},
      {out + "e131 = 1\ne131_unicast = [\"ff18::8300:1\"]\n",
       "rig.toml:7:17: e131_unicast: not an IPv4 or IPv6 unicast address"},
      {out + "e131 = 1\ne131_unicast = [\"::1%lo\"]\n",
       "rig.toml:7:17: e131_unicast: not an IPv4 or IPv6 unicast address"},
      {out + "artnet = 1\nartnet_unicast = [\"127.0.0.1\"]\nipv6 = true\n",
       "rig.toml:8:8: ipv6 needs e131: Art-Net goes over IPv4 only"},
      {out + "e131 = 1\nipv6 = \"yes\"\n", "rig.toml:7:8: ipv6 must be true or false"},
      {out + "e131 = 1\ne131_unicast = [\"::1\"]\nipv6 = true\n",
       "rig.toml:8:8: ipv6 goes without e131_unicast: unicast hosts are IPv4 or IPv6 addresses "
       "already"},
      {"[network]\naddress = \"127.0.0.1\"\n" + in + "artnet = 1\nipv6 = true\n",
       "rig.toml:9:8: ipv6 needs e131: Art-Net goes over IPv4 only"},
      {"[network]\naddress = \"127.0.0.1\"\n" + in +
           "e131 = 1\nsources = [\"127.0.0.1\"]\nipv6 = true\n",
       "rig.toml:10:8: ipv6 goes without sources, which are IPv4 addresses"},
      {out + "e131 = 1\npriority = 201\n", "rig.toml:7:12: priority must lie in 0..200, not 201"},
      {out + "e131 = 1\nrate = 0\n", "rig.toml:7:8: rate must lie in 1..1000 packets per second"},
      {out + "e131 = 1\nrate = \"fast\"\n", "rig.toml:7:8: rate must be a number"},
      {out + "e131 = 1\nport = 1\n", "rig.toml:7:1: unknown key \"port\""},
      {out + "artnet = 1\n",
       "rig.toml:6:10: artnet needs artnet_unicast or artnet_broadcast: where its packets go"},
      {out + "e131 = 1\nartnet_broadcast = true\n", "rig.toml:7:20: artnet_broadcast needs artnet"},
      {out + "artnet = 1\nartnet_broadcast = \"239.255.0.1\"\n",
       "rig.toml:7:20: artnet_broadcast must be a directed broadcast address such as "
       "\"192.0.2.255\", or true for the one of [network] interface's network"},
      {out + "artnet = 1\nartnet_broadcast = 255\n",
       "rig.toml:7:20: artnet_broadcast must be a directed broadcast address such as "
       "\"192.0.2.255\", or true for the one of [network] interface's network"},
      {"[network]\naddress = \"127.0.0.1\"\n" + out + "artnet = 1\nartnet_broadcast = true\n",
       "rig.toml:6:1: artnet_broadcast = true needs [network] interface: the network whose "
       "broadcast address it sends to"},
      {out + "artnet = 32768\nartnet_unicast = [\"127.0.0.1\"]\n",
       "rig.toml:6:10: artnet must lie in 0..32767, not 32768"},
      {out + "e131 = 1\nartnet_unicast = [\"127.0.0.1\"]\n",
       "rig.toml:7:18: artnet_unicast needs artnet"},
      {out + "e131_unicast = [\"127.0.0.1\"]\nartnet = 1\nartnet_unicast = [\"127.0.0.1\"]\n",
       "rig.toml:6:16: e131_unicast needs e131"},
      {out + "artnet = 1\nartnet_unicast = [\"127.0.0.1\"]\npriority = 100\n",
       "rig.toml:8:12: priority needs e131: Art-Net has no priority"},
      {out + "e131 = 1\n[[card.output]]\nuniverse = 0\ne131 = 2\n",
       "rig.toml:7:1: a second output for universe 0 of the card at 256 (line 4)"},
      {out + "e131 = 1\n[[card.output]]\nuniverse = 1\ne131 = 1\n",
       "rig.toml:9:8: E1.31 universe 1 is sent already (line 4)"},
      {out + "artnet = 2\nartnet_unicast = [\"127.0.0.1\"]\n[[card.output]]\nuniverse = 1\n"
             "artnet = 2\nartnet_unicast = [\"127.0.0.2\"]\n",
       "rig.toml:10:10: Art-Net port-address 2 is sent already (line 4)"},
      {"[[card]]\naddress = 288\ntype = \"A12\"\n[[card.input]]\nuniverse = 0\ne131 = 1\n",
       "rig.toml:4:1: an A12 card does not receive: inputs need an A16 or a D2"},
      {"[[card]]\naddress = 288\ntype = \"A16\"\n[[card.input]]\nuniverse = 1\ne131 = 1\n",
       "rig.toml:5:12: universe must lie in 0..0, not 1"},
      {in, "rig.toml:4:1: an input needs e131 or artnet"},
      {in + "e131 = 1\nartnet = 1\n", "rig.toml:7:10: an input takes e131 or artnet, not both"},
      {in + "artnet = -1\n", "rig.toml:6:10: artnet must lie in 0..32767, not -1"},
      {in + "e131 = 1\nsources = \"127.0.0.1\"\n",
       "rig.toml:7:11: sources must be a list of IPv4 addresses, such as [\"192.0.2.1\"]"},
      {in + "e131 = 1\n",
       "rig.toml:4:1: inputs need [network] address or interface: where they listen"},
      {"[network]\naddress = \"127.0.0.1\"\n" + in + "e131 = 1\naccept = \"all\"\n",
       "rig.toml:9:10: accept must be \"local\" or \"any\""},
      {"[network]\naddress = \"127.0.0.1\"\n" + in +
           "e131 = 1\nsources = [\"127.0.0.1\"]\naccept = \"any\"\n",
       "rig.toml:10:10: accept goes without sources: sources names the senders already"},
      {"[network]\naddress = \"127.0.0.1\"\n" + in + "e131 = 1\nmax_sources = 0\n",
       "rig.toml:9:15: max_sources must lie in 1..64, not 0"},
      {"[network]\naddress = \"127.0.0.1\"\n" + in + "e131 = 1\nmerge = \"ltp\"\n",
       "rig.toml:9:9: merge must be \"htp\" or \"single\""},
      {"[network]\naddress = \"127.0.0.1\"\n" + in + "artnet = 1\nartnet_merge = \"single\"\n",
       "rig.toml:9:16: artnet_merge must be \"htp\" or \"ltp\""},
      {"[network]\naddress = \"127.0.0.1\"\n" + in + "artnet = 1\nmerge = \"htp\"\n",
       "rig.toml:9:9: merge needs e131: Art-Net inputs take artnet_merge"},
      {"[network]\naddress = \"127.0.0.1\"\n" + in + "e131 = 1\nartnet_merge = \"htp\"\n",
       "rig.toml:9:16: artnet_merge needs artnet: E1.31 inputs take merge"},
      {in + "e131 = 1\n[[card.input]]\nuniverse = 0\nartnet = 1\n",
       "rig.toml:7:1: a second input for universe 0 of the card at 256 (line 4)"},
      {"[network]\nsource_name = \"B\xC3\xBChne\"\n",
       "rig.toml:2:17: only ASCII outside comments; write other characters in strings as "
       "\\uXXXX escapes"},
      {"[network]\nsource_name = \"#\" \xC5\x8B\n",
       "rig.toml:2:19: only ASCII outside comments; write other characters in strings as "
       "\\uXXXX escapes"},
      {"[network]\nsource_name = \"\"\"\\\n\xC5\x8B\"\"\"\n",
       "rig.toml:3:1: only ASCII outside comments; write other characters in strings as "
       "\\uXXXX escapes"},
  };
  ExpectRejected(cases);
}

// Art-Net to a directed broadcast address: one named, or that of the
// interface's network (filled in by the bridge), with or without unicast.
TEST(RigConfig, ReadsTheArtNetBroadcastAddress) {
  // Output 0 sends Art-Net only to a named broadcast address, without unicast hosts, which shows
  // that a broadcast alone is a valid destination. Setting artnet_broadcast = false is the same as
  // leaving it out.
  const RigConfig config = LoadRigConfig(R"([network]
interface = "lo"
[[card]]
address = 256
type = "D2"
  [[card.output]]
  universe = 0
  artnet = 1
  artnet_broadcast = "192.0.2.255"
  [[card.output]]
  universe = 1
  artnet = 2
  artnet_unicast = ["127.0.0.4"]
  artnet_broadcast = true
[[card]]
address = 288
type = "A12"
  [[card.output]]
  universe = 0
  artnet = 3
  artnet_unicast = ["127.0.0.4"]
  artnet_broadcast = false
)",
                                         "rig.toml");
  ASSERT_EQ(config.outputs.size(), 3u);
  EXPECT_EQ(config.outputs[0].artnetBroadcast, ParseIpv4("192.0.2.255"));
  // true sets the interface flag and leaves artnetBroadcast empty, so no address is stored for it
  // in the config.
  EXPECT_FALSE(config.outputs[0].artnetBroadcastInterface);
  EXPECT_TRUE(config.outputs[0].artnetUnicast.empty());
  EXPECT_FALSE(config.outputs[1].artnetBroadcast);
  EXPECT_TRUE(config.outputs[1].artnetBroadcastInterface);
  EXPECT_FALSE(config.outputs[2].artnetBroadcast);
  EXPECT_FALSE(config.outputs[2].artnetBroadcastInterface);
}

// E1.31 over IPv6: an output's multicast to the IPv6 group, unicast hosts of
// either family, an input listening over IPv6.
TEST(RigConfig, ReadsE131OverIpv6) {
  // ipv6 = true switches an output's multicast or an input's listening to IPv6. Unicast hosts are
  // instead split by the family of each address written.
  const RigConfig config = LoadRigConfig(R"([network]
interface = "lo"
[[card]]
address = 256
type = "D2"
  [[card.output]]
  universe = 0
  e131 = 1
  ipv6 = true
  [[card.output]]
  universe = 1
  e131 = 2
  e131_unicast = ["127.0.0.1", "::1", "2001:db8::7"]
  [[card.input]]
  universe = 0
  e131 = 3
  ipv6 = true
)",
                                         "rig.toml");
  ASSERT_EQ(config.outputs.size(), 2u);
  EXPECT_TRUE(config.outputs[0].ipv6);
  EXPECT_TRUE(config.outputs[0].E131Multicast());
  // Output 1 stays ipv6 = false even though it lists IPv6 hosts. Having unicast hosts, it is not
  // multicast.
  EXPECT_FALSE(config.outputs[1].ipv6);
  EXPECT_FALSE(config.outputs[1].E131Multicast());
  // The one IPv4 host goes to e131Unicast and the two IPv6 hosts go to e131Unicast6, each list
  // keeping the order written.
  EXPECT_EQ(config.outputs[1].e131Unicast, std::vector{*ParseIpv4("127.0.0.1")});
  EXPECT_EQ(config.outputs[1].e131Unicast6,
            (std::vector{*ParseIpv6("::1"), *ParseIpv6("2001:db8::7")}));
  ASSERT_EQ(config.inputs.size(), 1u);
  EXPECT_TRUE(config.inputs[0].ipv6);
}

TEST(RigConfig, OtherCharactersInCommentsAndAsEscapes) {
  const RigConfig config = LoadRigConfig(
      "# B\xC3\xBChne links\n[network] # \"\xC5\x8B\n"
      "source_name = \"B\\u00FChne # \\\"\" # \xC3\xBC\n",
      "rig.toml");
  EXPECT_EQ(config.network.sourceName, "B\xC3\xBChne # \"");
}

// With no cid in the file, LoadRigConfigFile derives one with StableCid from the absolute,
// lexically normalized path, so loading the same file twice gives the same cid.
TEST(RigConfig, AFileWithoutACidGetsTheStableOneOfItsPath) {
  const std::string path =
      ::testing::TempDir() + "kepdmx33_cid_test_" + std::to_string(getpid()) + ".toml";
  std::ofstream(path) << "[[card]]\naddress = 300\ntype = \"A16\"\n";
  const RigConfig derived = LoadRigConfigFile(path);
  ASSERT_TRUE(derived.network.cid);
  EXPECT_EQ(*derived.network.cid,
            StableCid(std::filesystem::absolute(path).lexically_normal().string()));
  EXPECT_EQ(LoadRigConfigFile(path).network.cid, derived.network.cid);

  // Once the file names a cid, that value is used in place of the derived one. A file without any
  // cards is still accepted.
  std::ofstream(path) << "[network]\ncid = \"0123abcd-4567-89ab-cdef-0123456789ab\"\n";
  EXPECT_EQ(FormatUuid(*LoadRigConfigFile(path).network.cid),
            "0123abcd-4567-89ab-cdef-0123456789ab");
  std::remove(path.c_str());
}

// LoadEnvironmentConfig returns nothing when kConfigVariable is unset. Otherwise it loads the file
// that variable names and records that path as the config's name.
TEST(RigConfig, TheEnvironmentNamesTheFile) {
  unsetenv(kConfigVariable);
  EXPECT_FALSE(LoadEnvironmentConfig());
  const std::string path =
      ::testing::TempDir() + "kepdmx33_env_test_" + std::to_string(getpid()) + ".toml";
  std::ofstream(path) << "[[card]]\naddress = 300\ntype = \"A16\"\n";
  setenv(kConfigVariable, path.c_str(), 1);
  const auto config = LoadEnvironmentConfig();
  // The variable is cleared and the file removed before any ASSERT, so a failed assertion leaves
  // neither behind.
  unsetenv(kConfigVariable);
  std::remove(path.c_str());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->cards.size(), 1u);
  EXPECT_EQ(config->name, path);
}

}  // namespace
}  // namespace kepdmx33

namespace kepdmx33 {
namespace {

// Only output 0 sets the sync keys. Output 1 shows their defaults: no sync universe, and
// force_sync and artnet_sync off.
TEST(RigConfig, ReadsSynchronization) {
  const RigConfig config = LoadRigConfig(R"([network]
address = "127.0.0.1"

[[card]]
address = 256
type = "D2"

  [[card.output]]
  universe = 0
  e131 = 7
  sync = 7000
  force_sync = true
  artnet = 1
  artnet_unicast = ["127.0.0.4"]
  artnet_sync = true

  [[card.output]]
  universe = 1
  e131 = 8

  [[card.input]]
  universe = 0
  e131 = 9
  sync = 9000
)",
                                         "stage.toml");
  ASSERT_EQ(config.outputs.size(), 2u);
  EXPECT_EQ(config.outputs[0].sync, 7000);
  EXPECT_TRUE(config.outputs[0].forceSync);
  EXPECT_TRUE(config.outputs[0].artnetSync);
  EXPECT_FALSE(config.outputs[1].sync);
  EXPECT_FALSE(config.outputs[1].forceSync);
  EXPECT_FALSE(config.outputs[1].artnetSync);
  ASSERT_EQ(config.inputs.size(), 1u);
  EXPECT_EQ(config.inputs[0].sync, 9000);

  const std::string d2 =
      "[network]\naddress = \"127.0.0.1\"\n[[card]]\naddress = 256\n"
      "type = \"D2\"\n";                                           // lines 1..5
  const std::string out = d2 + "[[card.output]]\nuniverse = 0\n";  // lines 6..7
  const std::string in = d2 + "[[card.input]]\nuniverse = 0\n";
  // sync must lie in 1..63999 and needs e131, for outputs and inputs alike. force_sync needs sync,
  // and artnet_sync needs artnet.
  ExpectRejected({
      {out + "e131 = 1\nsync = 0\n", "rig.toml:9:8: sync must lie in 1..63999, not 0"},
      {out + "e131 = 1\nsync = 64000\n", "rig.toml:9:8: sync must lie in 1..63999, not 64000"},
      {out + "artnet = 1\nartnet_unicast = [\"127.0.0.1\"]\nsync = 5\n",
       "rig.toml:10:8: sync needs e131: it names an E1.31 universe"},
      {out + "e131 = 1\nforce_sync = true\n",
       "rig.toml:9:14: force_sync needs sync: it is an option of synchronized packets"},
      {out + "e131 = 1\nsync = 5\nforce_sync = 1\n",
       "rig.toml:10:14: force_sync must be true or false"},
      {out + "e131 = 1\nartnet_sync = true\n", "rig.toml:9:15: artnet_sync needs artnet"},
      {in + "artnet = 1\nsync = 5\n",
       "rig.toml:9:8: sync needs e131: it names an E1.31 synchronization universe"},
      {in + "e131 = 1\nsync = 0\n", "rig.toml:9:8: sync must lie in 1..63999, not 0"},
  });
}

}  // namespace
}  // namespace kepdmx33
