// The socket filter for our own datagrams over real sockets on the loopback
// interface: where the kernel's UDP socket filter starts reading, and that the
// filter drops what our sending sockets multicast back to us but lets pass a
// second sender's datagrams, from another port or another address.
#include "net/own_datagram_filter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/net/net_test_support.h"
#include "net/output_sockets.h"
#include "network/loopback_support.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::FreePort;

using Bytes = std::vector<std::uint8_t>;

const Ipv4Address kLoopback = *ParseIpv4("127.0.0.1");

// The first byte of every datagram that reaches socket, until a datagram whose
// first byte is last has come (or 5 s have passed).
Bytes FirstsUntil(UdpSocket& socket, std::uint8_t last) {
  Bytes firsts;
  Bytes buffer(16);
  while ((firsts.empty() || firsts.back() != last) && socket.WaitReadable(5s)) {
    while (const auto datagram = socket.ReceiveFrom(buffer)) firsts.push_back(buffer[0]);
  }
  return firsts;
}

// A socket that takes only group's datagrams, joined on lo.
std::unique_ptr<UdpSocket> GroupListener(Ipv4Address group, std::uint16_t port) {
  UdpSocket::Options options;
  options.bind = {group, port};
  options.reuseAddress = true;
  options.allGroups = false;
  auto socket = std::make_unique<UdpSocket>(options);
  socket->JoinGroup(group, ResolveInterface("lo"));
  return socket;
}

// The kernel shows the filter the datagram from its UDP header on: the source
// port at 0, the payload at 8, the IP source address through SKF_NET_OFF.
TEST(OwnDatagramFilter, TheKernelShowsTheUdpHeaderFirst) {
  UdpSocket receiver(UdpSocket::Options{{kLoopback, 0}});
  UdpSocket a(UdpSocket::Options{{kLoopback, 0}});
  UdpSocket b(UdpSocket::Options{{*ParseIpv4("127.0.0.2"), 0}});
  const std::uint32_t fromA = a.LocalEndpoint().port;
  const std::vector<sock_filter> program = {
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},  // source port
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, fromA},
      {BPF_RET | BPF_K, 0, 0, 0},
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, 8},  // first payload byte
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x55},
      {BPF_RET | BPF_K, 0, 0, 0},
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF + 12)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x7F000002},  // 127.0.0.2
      {BPF_RET | BPF_K, 0, 0, 0},
      {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFF},
  };
  ASSERT_EQ(receiver.AttachFilter(program), 0);
  const Endpoint to = receiver.LocalEndpoint();
  UdpSocket c(UdpSocket::Options{{kLoopback, 0}});
  ASSERT_TRUE(a.SendTo(Bytes{1}, to));     // its port
  ASSERT_TRUE(c.SendTo(Bytes{0x55}, to));  // its payload
  ASSERT_TRUE(b.SendTo(Bytes{3}, to));     // its address
  ASSERT_TRUE(c.SendTo(Bytes{4}, to));
  EXPECT_EQ(FirstsUntil(receiver, 4), Bytes{4});
}

// What the kernel refuses comes back as its errno value; the socket goes on
// without a filter.
TEST(OwnDatagramFilter, AProgramTheKernelRefusesIsReported) {
  const sock_filter drop{BPF_RET | BPF_K, 0, 0, 0};
  const struct {
    const char* what;
    std::vector<sock_filter> program;
  } cases[] = {
      {"empty", {}},
      {"too long", std::vector<sock_filter>(BPF_MAXINSNS + 1, drop)},
      {"a jump out of it", {{BPF_JMP | BPF_JA, 0, 0, 5}, drop}},
      {"no return at its end", {{BPF_LD | BPF_H | BPF_ABS, 0, 0, 0}}},
  };
  UdpSocket receiver(UdpSocket::Options{{kLoopback, 0}});
  for (const auto& refused : cases) {
    EXPECT_EQ(receiver.AttachFilter(refused.program), EINVAL) << refused.what;
  }
  UdpSocket sender(UdpSocket::Options{{kLoopback, 0}});
  ASSERT_TRUE(sender.SendTo(Bytes{9}, receiver.LocalEndpoint()));
  EXPECT_EQ(FirstsUntil(receiver, 9), Bytes{9});
}

// Our multicast, looped back to a socket at the group, stops at the filter;
// another socket of this machine (another port), and for sockets bound to an
// address another address with our very port, get through. Bound to any
// address, every address of this machine counts as ours.
TEST(OwnDatagramFilter, DropsOurOwnMulticastAndPassesOthers) {
  const Ipv4Address group = *ParseIpv4("239.255.0.77");
  for (const char* bound : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(bound);
    test::ManualNetClock clock;
    const Endpoint to{group, FreePort()};
    const Endpoint unicast{kLoopback, FreePort()};
    OutputSockets sockets(*ParseIpv4(bound), std::vector{to, unicast}, clock);
    sockets.SetMulticastInterface(ResolveInterface("lo"));
    const auto watch = GroupListener(group, to.port);
    ASSERT_EQ(watch->AttachFilter(sockets.SentFromFilter()), 0);

    UdpSocket stranger(UdpSocket::Options{{kLoopback, 0}});
    stranger.SetMulticastInterface(ResolveInterface("lo"));
    ASSERT_TRUE(sockets.SendTo(Bytes{1}, to));
    ASSERT_TRUE(stranger.SendTo(Bytes{2}, to));
    ASSERT_TRUE(sockets.SendTo(Bytes{3}, to));
    Bytes expected = {2};
    if (std::string(bound) != "0.0.0.0") {
      // Another address at the port our multicast socket has (what it sends
      // to a destination not declared comes from there): not ours.
      UdpSocket probe(UdpSocket::Options{{kLoopback, 0}});
      ASSERT_TRUE(sockets.SendTo(Bytes{0}, probe.LocalEndpoint()));
      Bytes buffer(16);
      ASSERT_TRUE(probe.WaitReadable(5s));
      const std::uint16_t ours = probe.ReceiveFrom(buffer)->from.port;
      UdpSocket samePort(UdpSocket::Options{{*ParseIpv4("127.0.0.2"), ours}});
      samePort.SetMulticastInterface(ResolveInterface("lo"));
      ASSERT_TRUE(samePort.SendTo(Bytes{4}, to));
      expected.push_back(4);
    }
    ASSERT_TRUE(stranger.SendTo(Bytes{5}, to));
    expected.push_back(5);
    EXPECT_EQ(FirstsUntil(*watch, 5), expected);
  }
}

// Without IPv4 sockets of ours the program lets everything pass.
TEST(OwnDatagramFilter, NoSocketsOfOursDropNothing) {
  const std::vector<sock_filter> program =
      OwnDatagramFilter(std::vector{Endpoint{{}, 40000, Ipv6Address{}}}, {});
  ASSERT_EQ(program.size(), 1u);
  UdpSocket receiver(UdpSocket::Options{{kLoopback, 0}});
  UdpSocket sender(UdpSocket::Options{{kLoopback, 0}});
  ASSERT_EQ(receiver.AttachFilter(program), 0);
  ASSERT_TRUE(sender.SendTo(Bytes{9}, receiver.LocalEndpoint()));
  EXPECT_EQ(FirstsUntil(receiver, 9), Bytes{9});
}

}  // namespace
}  // namespace kepdmx33
