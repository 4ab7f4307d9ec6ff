// The outputs' sockets over the loopback interface: a destination port where
// nobody listens answers with port unreachable, which the connected socket
// reports (ECONNREFUSED), until a listener takes the port; batches go out per
// socket in order; and what our own sockets sent is told from others'.
#include "net/output_sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "driver/net/net_test_support.h"
#include "network/loopback_support.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::FreePort;

using Bytes = std::vector<std::uint8_t>;

const Ipv4Address kLoopback = *ParseIpv4("127.0.0.1");

// The first byte of each datagram waiting at socket, until count are in.
Bytes Firsts(UdpSocket& socket, std::size_t count) {
  Bytes firsts;
  Bytes buffer(16);
  while (firsts.size() < count && socket.WaitReadable(5s)) {
    while (const auto datagram = socket.ReceiveFrom(buffer)) firsts.push_back(buffer[0]);
  }
  return firsts;
}

TEST(OutputSockets, ADestinationThatRefusesIsToldUntilItTakesPacketsAgain) {
  test::ManualNetClock clock;
  const Endpoint closed{kLoopback, FreePort()};
  OutputSockets sockets(kLoopback, std::vector{closed}, clock);
  const Bytes datagram = {1, 2, 3};
  EXPECT_FALSE(sockets.Report(closed).lastRefusal);

  // The port unreachable that comes back fails a later send, which says why.
  EXPECT_TRUE(Eventually([&] { return !sockets.SendTo(datagram, closed); }));
  DestinationReport report = sockets.Report(closed);
  EXPECT_TRUE(report.refusing);
  EXPECT_EQ(report.error, "Connection refused");
  ASSERT_TRUE(report.lastRefusal);
  EXPECT_GE(report.refusals, 1u);

  // Without a send after it, Check takes the report.
  sockets.SendTo(datagram, closed);
  EXPECT_TRUE(Eventually([&] {
    sockets.Check();
    return sockets.Report(closed).refusals > report.refusals;
  }));
  EXPECT_TRUE(sockets.Report(closed).refusing);
  // A report still on its way from the sends before is taken now.
  std::this_thread::sleep_for(100ms);
  sockets.Check();
  const std::uint64_t refusals = sockets.Report(closed).refusals;

  // A listener takes the port: the destination takes packets again once one
  // has gone out and kRefusalSettles passed without a refusal.
  UdpSocket listener(UdpSocket::Options{closed});
  EXPECT_TRUE(sockets.SendTo(datagram, closed));
  clock.Advance(kRefusalSettles - 1ms);
  sockets.Check();
  EXPECT_TRUE(sockets.Report(closed).refusing);
  clock.Advance(1ms);
  EXPECT_TRUE(sockets.SendTo(datagram, closed));
  sockets.Check();
  report = sockets.Report(closed);
  EXPECT_FALSE(report.refusing);
  EXPECT_EQ(report.error, "Connection refused");  // what it was stays
  EXPECT_EQ(report.refusals, refusals);
  EXPECT_EQ(Firsts(listener, 2), (Bytes{1, 1}));
}

// Datagrams to several destinations, each with its socket: each socket's go
// in one call, in their order; one to a destination that was not declared
// goes through the multicast socket, and nothing is told of it.
TEST(OutputSockets, ABatchLeavesPerSocketInOrderAndARefusalSaysWhy) {
  test::ManualNetClock clock;
  UdpSocket a(UdpSocket::Options{{kLoopback, 0}});
  UdpSocket other(UdpSocket::Options{{kLoopback, 0}});
  const Endpoint closed{kLoopback, FreePort()};
  OutputSockets sockets(kLoopback, std::vector{a.LocalEndpoint(), closed}, clock);
  const Bytes one = {1}, two = {2}, three = {3}, four = {4}, five = {5};

  std::vector<BatchDatagram> batch;
  // Until the refusal from closed fails one of its datagrams.
  EXPECT_TRUE(Eventually([&] {
    batch = {{one, a.LocalEndpoint()},
             {two, closed},
             {three, other.LocalEndpoint()},
             {four, a.LocalEndpoint()},
             {five, closed}};
    sockets.SendBatch(batch);
    return !batch[1].sent || !batch[4].sent;
  }));
  for (const std::size_t i : {0u, 2u, 3u}) {
    EXPECT_TRUE(batch[i].sent) << i;
    EXPECT_EQ(batch[i].error, 0) << i;
  }
  const BatchDatagram& refused = batch[1].sent ? batch[4] : batch[1];
  EXPECT_EQ(refused.error, ECONNREFUSED);
  EXPECT_TRUE(sockets.Report(closed).refusing);
  EXPECT_FALSE(sockets.Report(other.LocalEndpoint()).lastRefusal);

  // Every round went out in its order.
  const Bytes atA = Firsts(a, 2);
  ASSERT_GE(atA.size(), 2u);
  for (std::size_t i = 0; i + 1 < atA.size(); i += 2) {
    EXPECT_EQ(atA[i], 1);
    EXPECT_EQ(atA[i + 1], 4);
  }
  EXPECT_EQ(Firsts(other, 1).front(), 3);
}

// Our sockets' packets come back to us (multicast loops them back): they are
// known by their port, at the bound address or, bound to any, at an address
// of this machine.
TEST(OutputSockets, WhatOurSocketsSentIsToldFromOthers) {
  for (const char* bound : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(bound);
    test::ManualNetClock clock;
    UdpSocket declared(UdpSocket::Options{{kLoopback, 0}});
    UdpSocket undeclared(UdpSocket::Options{{kLoopback, 0}});
    OutputSockets sockets(*ParseIpv4(bound), std::vector{declared.LocalEndpoint()}, clock);
    const Bytes datagram = {7};
    ASSERT_TRUE(sockets.SendTo(datagram, declared.LocalEndpoint()));
    ASSERT_TRUE(sockets.SendTo(datagram, undeclared.LocalEndpoint()));
    Bytes buffer(16);
    for (UdpSocket* at : {&declared, &undeclared}) {
      ASSERT_TRUE(at->WaitReadable(5s));
      const Endpoint from = at->ReceiveFrom(buffer)->from;
      EXPECT_TRUE(sockets.SentFrom(from));
      EXPECT_FALSE(sockets.SentFrom({*ParseIpv4("198.51.100.200"), from.port}));
    }
    EXPECT_FALSE(sockets.SentFrom(declared.LocalEndpoint()));
  }
}

}  // namespace
}  // namespace kepdmx33
