// The sockets the network outputs send through, and what became of their
// datagrams at each destination.
//
// Multicast goes out through one socket bound to [network] address (the port
// chosen by the system), IPv6 multicast through one bound to any IPv6 address. Every other
// destination has a socket of its own, bound the same way and connected to it: the system reports
// what comes back from a destination (an ICMP port unreachable: ECONNREFUSED) to the socket
// connected to it and to no other, where an unconnected socket hears nothing
// of it. Such a report fails the next send to that destination, or Check takes
// it first. A destination the system cannot route to yet is connected at a
// later send.
//
// A destination refuses from the moment a send to it fails or a report comes
// back from it. It takes datagrams again once one has gone out to it and
// kRefusalSettles has passed since without another refusal: time enough for
// a report to come back. Check decides that, and takes the reports, so it is
// called every 100 ms or so.
//
// Thread-safe: outputs send from the host's thread, the cards' workers and the
// pacer; Report and SentFrom are read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"
#include "net/own_datagram_filter.h"
#include "net/udp_socket.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kRefusalSettles{1000};

// What became of the datagrams to one destination.
struct DestinationReport {
  bool refusing = false;
  std::string error;  // why it refused last: "Connection refused"; empty before any refusal
  std::optional<NetClock::TimePoint> lastRefusal;
  std::uint64_t refusals = 0;  // sends the system refused and reports that came back
};

class OutputSockets final : public DatagramSender {
 public:
  using TimePoint = NetClock::TimePoint;

  // Opens the sockets for the destinations the outputs send to, bound to
  // bindAddress (0.0.0.0: any). The clock must outlive this. Throws
  // std::system_error when the multicast socket cannot open; a destination
  // whose own socket cannot open sends through that one, unreported.
  OutputSockets(Ipv4Address bindAddress, std::span<const Endpoint> destinations,
                const NetClock& clock);
  OutputSockets(const OutputSockets&) = delete;
  OutputSockets& operator=(const OutputSockets&) = delete;

  // Multicast goes out of this interface. Throws std::system_error.
  void SetMulticastInterface(const NetInterface& where);
  // IPv6 multicast goes out of the interface of this index. Throws
  // std::system_error, or std::runtime_error when the system has no IPv6.
  void SetMulticastInterface6(int interfaceIndex);

  bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override;
  // One system call per socket for the datagrams it sends, in their order.
  void SendBatch(std::span<BatchDatagram> datagrams) override;

  // Takes the reports that came back from the destinations, and lets a
  // refusing destination go that has taken datagrams for kRefusalSettles.
  void Check();

  // What became of the datagrams to a destination; nothing to tell for one
  // that was not among the constructor's.
  DestinationReport Report(const Endpoint& to) const;

  // A datagram from there came from one of these sockets: its port is one of
  // theirs, at their address or, for those bound to any, at an address of
  // this machine.
  bool SentFrom(const Endpoint& from) const;
  // The socket filter that drops, in the kernel, the datagrams SentFrom takes
  // for ours (own_datagram_filter.h). These sockets are fixed once
  // constructed; sockets opened later need the filter again.
  std::vector<sock_filter> SentFromFilter() const;
  // The addresses our IPv4 multicast can leave from: the address these sockets
  // are bound to, or for sockets bound to any address, this machine's.
  std::vector<Ipv4Address> MulticastSources() const;

 private:
  struct Destination {
    Endpoint to;
    std::unique_ptr<UdpSocket> socket;  // null: through the multicast socket
    // Set once the socket is connected; read and set without a lock, since a
    // second connect to the same destination does no harm.
    std::atomic<bool> connected{false};

    mutable kepdmx::sync::Mutex mutex;
    bool refusing GUARDED_BY(mutex) = false;
    std::string error GUARDED_BY(mutex);
    std::optional<TimePoint> lastRefusal GUARDED_BY(mutex);
    // When the first datagram after the last refusal went out.
    std::optional<TimePoint> takenSince GUARDED_BY(mutex);
    std::uint64_t refusals GUARDED_BY(mutex) = 0;
  };

  static std::uint64_t Key(const Endpoint& to) {
    return (std::uint64_t{to.address.value} << 16) | to.port;
  }
  Destination* Find(const Endpoint& to) const;
  UdpSocket& SocketOf(Destination* destination, const Endpoint& to);
  static void Connect(Destination& destination);
  // A send's outcome: 0, or the errno value of a refusal.
  static void Record(Destination& destination, int error, TimePoint now);
  bool IsLocal(Ipv4Address address) const;

  const NetClock& clock_;
  UdpSocket multicast_;
  // IPv6 multicast, bound to any IPv6 address; opened when a destination is
  // IPv6, null when the system has no IPv6.
  std::unique_ptr<UdpSocket> multicast6_;
  // Fixed once constructed, so that senders find theirs without a lock.
  std::vector<std::unique_ptr<Destination>> destinations_;
  std::unordered_map<std::uint64_t, Destination*> byEndpoint_;
  std::vector<Endpoint> own_;                // where each socket is bound, with its port
  std::vector<Ipv4Address> localAddresses_;  // this machine's, when constructed
};

}  // namespace kepdmx33
