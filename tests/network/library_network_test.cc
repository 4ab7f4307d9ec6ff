// libkepdmx33.so on the network as a host loads it: a configuration that sends
// a card universe as E1.31 and Art-Net to a loopback address of this test's
// own, the figures kdx33_UniverseNetStats gives, and the end of the stream when
// the library unloads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kepdmx33/kepdmx33.h"
#include "net/udp_socket.h"
#include "net/universe_input.h"
#include "protocol/artnet_packet.h"
#include "protocol/e131_packet.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;

// 127.77.x.y from the process id: a receiver address no other test binds.
std::string OwnLoopbackAddress() {
  const unsigned id = static_cast<unsigned>(getpid()) % 60000 + 1;
  return "127.77." + std::to_string(id >> 8) + "." + std::to_string(id & 0xFF);
}

struct Received {
  std::vector<std::uint8_t> bytes;
};

// Everything that arrives within the time, or until count datagrams are in.
std::vector<Received> ReceiveUpTo(UdpSocket& socket, std::size_t count,
                                  std::chrono::milliseconds within) {
  std::vector<Received> got;
  const auto limit = std::chrono::steady_clock::now() + within;
  std::vector<std::uint8_t> buffer(1500);
  while (got.size() < count && std::chrono::steady_clock::now() < limit) {
    if (!socket.WaitReadable(10ms)) continue;
    while (const auto datagram = socket.ReceiveFrom(buffer)) {
      got.push_back({{buffer.begin(), buffer.begin() + datagram->size}});
    }
  }
  return got;
}

// libkepdmx33.so loaded with a configuration file of the given text, which
// goes again once the library is unloaded (at the latest at the end).
struct LoadedLibrary {
  LoadedLibrary(const std::string& name, const std::string& config)
      : path(::testing::TempDir() + "kepdmx33_" + name + ".toml") {
    std::ofstream(path) << config;
    setenv("KEPDMX33_CONFIG", path.c_str(), 1);
    handle = dlopen(KEPDMX33_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  }
  ~LoadedLibrary() { Unload(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  template <typename Fn>
  Fn Bind(Fn, const char* name) {
    return handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
  }
  // The parameter block of the card at 256, then the dual card released.
  void StartDualCard(const std::int16_t (&block)[16]) {
    const auto wByte = Bind(&vbWByte, "vbWByte");
    const auto resOff = Bind(&vbDMXResOff, "vbDMXResOff");
    ASSERT_TRUE(wByte && resOff);
    for (int r = 0; r < 16; ++r) wByte(256, static_cast<std::int16_t>(0x3F0 + r), block[r]);
    resOff(256);
  }
  void Unload() {
    if (handle) dlclose(handle);
    handle = nullptr;
    unsetenv("KEPDMX33_CONFIG");
    std::remove(path.c_str());
  }

  std::string path;
  void* handle = nullptr;
};

TEST(LibraryNetwork, SendsTheConfiguredUniverseAndEndsItsStreamOnUnload) {
  const std::string host = OwnLoopbackAddress();
  const Ipv4Address address = *ParseIpv4(host);
  UdpSocket e131(UdpSocket::Options{{address, kE131Port}, true});
  UdpSocket artnet(UdpSocket::Options{{address, kArtNetPort}, true});

  LoadedLibrary library("network_" + host,
                        "[network]\naddress = \"127.0.0.1\"\nsource_name = \"library test\"\n"
                        "cid = \"00112233-4455-6677-8899-aabbccddeeff\"\n"
                        "[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = \"loaded\"\n"
                        "  [[card.output]]\n  universe = 1\n  e131 = 4242\n"
                        "  e131_unicast = [\"" +
                            host +
                            "\"]\n"
                            "  artnet = 77\n  artnet_unicast = [\"" +
                            host + "\"]\n");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  const auto wByte = library.Bind(&vbWByte, "vbWByte");
  const auto netStats = library.Bind(&kdx33_UniverseNetStats, "kdx33_UniverseNetStats");
  ASSERT_TRUE(wByte && netStats);

  // The dual card, software repeat, 3 slots, one trigger.
  for (int ch = 0; ch < 3; ++ch) wByte(256, static_cast<std::int16_t>(0x600 + ch), 100 + ch);
  library.StartDualCard({50, 0, 10, 3, 0, 64, 4});
  wByte(256, 0x3F5, 96);

  const auto data = ReceiveUpTo(e131, 1, 5s);
  ASSERT_EQ(data.size(), 1u);
  E131Data packet;
  ASSERT_EQ(ParseE131Data(data[0].bytes, packet), E131Refusal::kNone);
  EXPECT_EQ(packet.universe, 4242);
  EXPECT_EQ(packet.sourceName, "library test");
  EXPECT_EQ(FormatUuid(packet.cid), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(std::vector(packet.slots.begin(), packet.slots.end()),
            (std::vector<std::uint8_t>{100, 101, 102}));
  const auto dmx = ReceiveUpTo(artnet, 1, 5s);
  ASSERT_EQ(dmx.size(), 1u);
  ArtDmx artDmx;
  ASSERT_EQ(ParseArtDmx(dmx[0].bytes, artDmx), ArtNetRefusal::kNone);
  EXPECT_EQ(artDmx.portAddress, 77);

  kdx33_NetStats stats;
  // The card's worker counts its packets once they have left: they may arrive first.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    ASSERT_EQ(netStats(256, 1, &stats), 1);
    if (stats.packetsSent >= 2 || std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(stats.e131Universe, 4242);
  EXPECT_EQ(stats.artnetPortAddress, 77);
  EXPECT_EQ(std::string(stats.destinations),
            "E1.31 4242 -> " + host + ":5568; Art-Net 77 -> " + host + ":6454");
  EXPECT_EQ(stats.framesSent, 1u);
  EXPECT_EQ(stats.packetsSent, 2u);
  EXPECT_EQ(stats.streaming, 1);
  EXPECT_EQ(stats.inputProtocol, 0);
  ASSERT_EQ(netStats(256, 0, &stats), 1);  // the other universe stays off the network
  EXPECT_EQ(stats.e131Universe, 0);
  EXPECT_EQ(stats.artnetPortAddress, -1);
  EXPECT_EQ(std::string(stats.destinations), "");
  EXPECT_EQ(netStats(256, 2, &stats), 0);
  EXPECT_EQ(netStats(300, 0, &stats), 0);
  EXPECT_EQ(netStats(256, 0, nullptr), 0);

  library.Unload();
  const auto ends = ReceiveUpTo(e131, 3, 5s);
  ASSERT_EQ(ends.size(), 3u);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    ASSERT_EQ(ParseE131Data(ends[i].bytes, packet), E131Refusal::kNone);
    EXPECT_EQ(packet.options, kE131StreamTerminated);
    EXPECT_EQ(packet.sequence, i + 1);
    EXPECT_EQ(packet.slots[2], 102);
  }
  EXPECT_TRUE(ReceiveUpTo(e131, 1, 100ms).empty());
}

// A unicast destination where nobody listens refuses the frames: the sized
// figures say where and why. kdx33_UniverseNetStats, for hosts built with the
// first version of the struct, writes nothing after source.
TEST(LibraryNetwork, ARefusingDestinationShowsInTheSizedFiguresOnly) {
  const std::string host = OwnLoopbackAddress();
  LoadedLibrary library("refused_" + host,
                        "[network]\naddress = \"127.0.0.1\"\n"
                        "[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = \"loaded\"\n"
                        "  [[card.output]]\n  universe = 0\n  e131 = 4246\n"
                        "  e131_unicast = [\"" +
                            host + "\"]\n");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  const auto wByte = library.Bind(&vbWByte, "vbWByte");
  const auto netStats = library.Bind(&kdx33_UniverseNetStats, "kdx33_UniverseNetStats");
  const auto sized = library.Bind(&kdx33_UniverseNetStatsSized, "kdx33_UniverseNetStatsSized");
  ASSERT_TRUE(wByte && netStats && sized);
  library.StartDualCard({50, 0, 10, 3, 0, 64, 4});
  wByte(256, 0x3F5, 96);  // one frame

  kdx33_NetStats stats{};
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (stats.refusing == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sized(256, 0, &stats, sizeof stats), 1);
  }
  EXPECT_EQ(stats.refusing, 1);
  EXPECT_EQ(std::string(stats.refusedDestination), "E1.31 to " + host + ":5568");
  EXPECT_EQ(std::string(stats.refusalError), "Connection refused");
  EXPECT_GE(stats.refusals, 1u);
  EXPECT_EQ(stats.ownCidConflict, 0);
  EXPECT_EQ(sized(256, 0, &stats, 463), 0);

  std::memset(&stats, 0xEE, sizeof stats);
  ASSERT_EQ(netStats(256, 0, &stats), 1);
  EXPECT_EQ(stats.e131Universe, 4246);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&stats);
  EXPECT_TRUE(
      std::all_of(bytes + 464, bytes + sizeof stats, [](unsigned char b) { return b == 0xEE; }));
  EXPECT_EQ(std::string(stats.source), "");
}

// An input that merges: the sized figures say how many sources make up its
// levels, how, and whether per-slot priorities are in use.
TEST(LibraryNetwork, TheSizedFiguresTellHowAnInputMerges) {
  const std::string host = OwnLoopbackAddress();
  LoadedLibrary library("merge_" + host,
                        "[network]\naddress = \"" + host +
                            "\"\n"
                            "[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = \"loaded\"\n"
                            "  [[card.input]]\n  universe = 1\n  e131 = 4247\n");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  const auto sized = library.Bind(&kdx33_UniverseNetStatsSized, "kdx33_UniverseNetStatsSized");
  ASSERT_TRUE(sized);
  kdx33_NetStats stats{};
  ASSERT_EQ(sized(256, 1, &stats, sizeof stats), 1);
  EXPECT_EQ(stats.mergeMode, 1);  // HTP
  EXPECT_EQ(stats.merging, 0);

  UdpSocket desk(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  auto send = [&](std::uint8_t id, std::uint8_t startCode) {
    // Levels, or per-slot priorities equal to the packet priority.
    const std::vector<std::uint8_t> slots(8, startCode == 0 ? id : 100);
    E131Data data;
    data.cid.fill(id);
    data.sourceName = "desk";
    data.universe = 4247;
    data.sequence = startCode;  // newer for the second packet of a source
    data.startCode = startCode;
    data.slots = slots;
    std::vector<std::uint8_t> packet(kE131MaxPacketSize);
    packet.resize(BuildE131Data(data, packet));
    ASSERT_TRUE(desk.SendTo(packet, {*ParseIpv4(host), kE131Port}));
  };
  send(1, 0);
  send(2, 0);
  send(2, kSlotPriorityStartCode);
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (stats.slotPriorities == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sized(256, 1, &stats, sizeof stats), 1);
  }
  EXPECT_EQ(stats.slotPriorities, 1);
  EXPECT_EQ(stats.merging, 2);
  EXPECT_EQ(stats.mergeMode, 1);
  EXPECT_EQ(stats.packetsReceived, 3u);
}

// The packets of a tick wait until it ends, then leave; without a tick they
// leave at once. Nothing is sent before the end, so a receive that does not
// block finds nothing then.
TEST(LibraryNetwork, ATicksPacketsLeaveWhenItEnds) {
  const std::string host = OwnLoopbackAddress();
  UdpSocket e131(UdpSocket::Options{{*ParseIpv4(host), kE131Port}, true});
  const std::string to = "  e131_unicast = [\"" + host + "\"]\n";
  LoadedLibrary library(
      "tick_" + host,
      "[network]\naddress = \"127.0.0.1\"\n"
      "[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = \"loaded\"\nmodel = \"fast\"\n"
      "  [[card.output]]\n  universe = 0\n  e131 = 4244\n  rate = 1000\n" +
          to + "  [[card.output]]\n  universe = 1\n  e131 = 4245\n  rate = 1000\n" + to);
  ASSERT_NE(library.handle, nullptr) << dlerror();
  const auto wByte = library.Bind(&vbWByte, "vbWByte");
  const auto tickBegin = library.Bind(&kdx33_TickBegin, "kdx33_TickBegin");
  const auto tickEnd = library.Bind(&kdx33_TickEnd, "kdx33_TickEnd");
  const auto takeError = library.Bind(&kdx33_TakeError, "kdx33_TakeError");
  const auto netStats = library.Bind(&kdx33_UniverseNetStats, "kdx33_UniverseNetStats");
  ASSERT_TRUE(wByte && tickBegin && tickEnd && takeError && netStats);
  // The dual card, software repeat, 3 slots: each trigger sends both universes.
  library.StartDualCard({50, 0, 10, 3, 0, 64, 4});
  auto universes = [](const std::vector<Received>& packets) {
    std::vector<int> found;
    for (const Received& received : packets) {
      E131Data data;
      EXPECT_EQ(ParseE131Data(received.bytes, data), E131Refusal::kNone);
      found.push_back(data.universe);
    }
    return found;
  };
  std::vector<std::uint8_t> buffer(1500);

  tickEnd();  // without a beginning: nothing
  tickBegin();
  wByte(256, 0x3F5, 96);
  EXPECT_FALSE(e131.ReceiveFrom(buffer).has_value());
  kdx33_NetStats stats;
  ASSERT_EQ(netStats(256, 0, &stats), 1);
  EXPECT_EQ(stats.framesSent, 1u);
  EXPECT_EQ(stats.packetsSent, 0u);  // counted as they leave
  tickEnd();
  EXPECT_EQ(universes(ReceiveUpTo(e131, 2, 5s)), (std::vector<int>{4244, 4245}));
  ASSERT_EQ(netStats(256, 0, &stats), 1);
  EXPECT_EQ(stats.packetsSent, 1u);

  std::this_thread::sleep_for(2ms);  // past the rate cap of 1000 frames a second
  wByte(256, 0x3F5, 96);
  EXPECT_EQ(universes(ReceiveUpTo(e131, 2, 5s)), (std::vector<int>{4244, 4245}));
  EXPECT_EQ(takeError(), 0);
}

// A card in hardware repeat sends frame after frame from its worker thread
// while the library unloads: the unload waits for the packet in flight (under
// AddressSanitizer, a send on the freed socket would end the test), and on the
// wire every stream goes on in sequence and ends with its three
// stream-terminated packets, never overtaken by a data packet.
TEST(LibraryNetwork, UnloadsCleanlyWhileACardTransmits) {
  const std::string host = OwnLoopbackAddress();
  UdpSocket e131(UdpSocket::Options{{*ParseIpv4(host), kE131Port}, true});
  // Many destinations make each frame's sending take a while: the unload
  // meets a frame in flight more often.
  std::string destinations;
  for (int i = 1; i <= 48; ++i) destinations += "\"127.78.0." + std::to_string(i) + "\", ";
  destinations += "\"" + host + "\"";
  const std::string path = ::testing::TempDir() + "kepdmx33_unload_" + host + ".toml";
  std::ofstream(path) << "[network]\naddress = \"127.0.0.1\"\n"
                         "[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = \"loaded\"\n"
                         "  [[card.output]]\n  universe = 0\n  e131 = 4243\n  rate = 1000\n"
                         "  e131_unicast = ["
                      << destinations << "]\n";
  setenv("KEPDMX33_CONFIG", path.c_str(), 1);
  std::vector<std::uint8_t> buffer(1500);
  for (int round = 0; round < 30; ++round) {
    void* library = dlopen(KEPDMX33_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto wByte = reinterpret_cast<decltype(&vbWByte)>(dlsym(library, "vbWByte"));
    const auto resOff = reinterpret_cast<decltype(&vbDMXResOff)>(dlsym(library, "vbDMXResOff"));
    ASSERT_TRUE(wByte && resOff);
    // Hardware repeat, 24 slots: a frame about every 1.1 ms.
    const std::int16_t block[16] = {50, 0, 10, 24, 0, 128, 4};
    for (int r = 0; r < 16; ++r) wByte(256, static_cast<std::int16_t>(0x3F0 + r), block[r]);
    resOff(256);
    // The card transmits by itself from now on; on a loaded machine its first
    // frame may take a while. Unload once it is under way, at a varying point.
    ASSERT_TRUE(e131.WaitReadable(10s)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 7));
    dlclose(library);

    std::vector<E131Data> packets;
    std::vector<std::vector<std::uint8_t>> kept;
    while (e131.WaitReadable(50ms)) {
      while (const auto datagram = e131.ReceiveFrom(buffer)) {
        kept.emplace_back(buffer.begin(), buffer.begin() + datagram->size);
      }
    }
    for (const auto& bytes : kept) {
      E131Data packet;
      ASSERT_EQ(ParseE131Data(bytes, packet), E131Refusal::kNone);
      packets.push_back(packet);
    }
    ASSERT_GE(packets.size(), 4u) << "round " << round;
    for (std::size_t i = 1; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].sequence, static_cast<std::uint8_t>(packets[i - 1].sequence + 1))
          << "round " << round << ", packet " << i;
    }
    for (std::size_t i = packets.size() - 3; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].options, kE131StreamTerminated) << "round " << round;
    }
    for (std::size_t i = 0; i + 3 < packets.size(); ++i) {
      EXPECT_EQ(packets[i].options, 0) << "round " << round << ", packet " << i;
    }
    if (HasFailure()) break;
  }
  unsetenv("KEPDMX33_CONFIG");
  std::remove(path.c_str());
}

// Universe discovery through the C interface: the library announces its
// multicast universe on lo and hears itself; a host built with a larger
// struct gets the fields it knows, each element at its own stride.
TEST(LibraryNetwork, TheDiscoveredSourcesComeWithTheHostsStructSize) {
  LoadedLibrary library("discovery_" + OwnLoopbackAddress(),
                        "[network]\ninterface = \"lo\"\naddress = \"127.0.0.1\"\n"
                        "source_name = \"discovery test\"\n"
                        "cid = \"00112233-4455-6677-8899-aabbccddee01\"\n"
                        "[[card]]\naddress = 256\ntype = \"D2\"\n"
                        "  [[card.output]]\n  universe = 0\n  e131 = 4250\n");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  const auto status = library.Bind(&kdx33_DiscoveryStatusSized, "kdx33_DiscoveryStatusSized");
  const auto sources = library.Bind(&kdx33_DiscoveredSources, "kdx33_DiscoveredSources");
  const auto universes = library.Bind(&kdx33_DiscoveredUniverses, "kdx33_DiscoveredUniverses");
  ASSERT_TRUE(status && sources && universes);

  constexpr std::size_t kStride = sizeof(kdx33_DiscoveredSource) + 16;
  std::vector<unsigned char> out(2 * kStride, 0xEE);
  auto* first = reinterpret_cast<kdx33_DiscoveredSource*>(out.data());
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (sources(nullptr, 0, sizeof(kdx33_DiscoveredSource)) < 1 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(sources(first, 1, kStride), 1);
  kdx33_DiscoveredSource own;
  std::memcpy(&own, out.data(), sizeof own);
  EXPECT_EQ(std::string(own.name), "discovery test");
  EXPECT_EQ(std::string(own.cid), "00112233-4455-6677-8899-aabbccddee01");
  EXPECT_EQ(std::string(own.address).rfind("127.0.0.1:", 0), 0u) << own.address;
  EXPECT_EQ(own.ours, 1);
  EXPECT_EQ(own.complete, 1);
  EXPECT_EQ(own.universeCount, 1);
  EXPECT_TRUE(std::all_of(out.begin() + sizeof own, out.begin() + kStride,
                          [](unsigned char b) { return b == 0xEE; }));
  EXPECT_EQ(sources(first, 1, sizeof own - 1), -1);

  std::uint16_t universe = 0;
  EXPECT_EQ(universes(own.cid, own.address, &universe, 1), 1);
  EXPECT_EQ(universe, 4250);
  EXPECT_EQ(universes(own.cid, nullptr, nullptr, 0), 1);
  EXPECT_EQ(universes("00112233-4455-6677-8899-aabbccddee02", nullptr, &universe, 1), 0);

  kdx33_DiscoveryStatus figures{};
  ASSERT_EQ(status(&figures, sizeof figures), 1);
  EXPECT_EQ(figures.announcing, 1);
  EXPECT_EQ(figures.listening, 1);
  EXPECT_GE(figures.packetsSent, 1u);
  EXPECT_GE(figures.packetsReceived, 1u);
  EXPECT_GE(figures.sources, 1);
  EXPECT_EQ(status(&figures, sizeof figures - 1), 0);
}

}  // namespace
}  // namespace kepdmx33
