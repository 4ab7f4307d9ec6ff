// UDP sockets for the network bridge: the sending port its outputs write to,
// and the real socket behind it (bind, multicast interface and groups, send,
// receive without blocking), and what the system says about its interfaces.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/net_address.h"

struct sock_filter;  // <linux/filter.h>

namespace kepdmx33 {

// One datagram of a batch, and whether it left.
struct BatchDatagram {
  std::span<const std::uint8_t> bytes;
  Endpoint to;
  bool sent = false;  // set by SendBatch: the system took it
  int error = 0;      // set by SendBatch: why the system refused it (an errno value); 0 when sent
};

// Where outputs hand their packets. Thread-safe.
class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  // Sends one datagram; false when the system refused it.
  virtual bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) = 0;
  // Sends the datagrams in their order and sets each one's sent and error; one
  // the system refuses leaves the rest to go on. This one calls SendTo for each
  // and gives a refused one the error EIO, since SendTo does not tell why.
  virtual void SendBatch(std::span<BatchDatagram> datagrams);
};

// An interface as the system names it for multicast: by address, by index, or
// neither (the routing table decides).
struct NetInterface {
  Ipv4Address address;  // 0.0.0.0 when named by index
  int index = 0;        // 0 when named by address
};

// The interface that text names: an IPv4 address or an interface name; an empty
// text gives the routing table's choice. Throws std::runtime_error for a name
// the system does not know.
NetInterface ResolveInterface(std::string_view text);

// An interface and its IPv4 networks (address and mask each), as the system
// lists them.
struct InterfaceAddresses {
  std::string name;
  int index = 0;
  std::vector<Ipv4Network> networks;  // may be empty: an interface without IPv4
  std::array<std::uint8_t, 6> mac{};  // its hardware address; zeros when it has none
};
// Every interface of the system. Throws std::system_error.
std::vector<InterfaceAddresses> LocalInterfaces();

class UdpSocket final : public DatagramSender {
 public:
  struct Options {
    // 0.0.0.0:0 binds to any address and a free port; an IPv6 endpoint opens
    // an IPv6 socket ([::]:0 any address), which sends to IPv6 endpoints only
    // and takes no broadcast.
    Endpoint bind;
    // Share the port with other sockets that ask the same (olad, other
    // processes). Without it the bind fails while another socket holds the
    // address and port, and no later socket can take them from this one.
    bool reuseAddress = false;
    bool broadcast = false;    // may send to broadcast addresses
    bool allGroups = true;     // false: receive only the groups this socket joined
    bool arrivalInfo = false;  // ReceiveFrom tells the interface each datagram came in on
  };

  // Opens and binds. Throws std::system_error naming what failed; its code is
  // std::errc::address_in_use when another socket holds the address and port.
  explicit UdpSocket(const Options& options);
  ~UdpSocket() override;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Multicast goes out of this interface (an IPv6 socket's: by its index;
  // 0 lets the routing table decide). Throws std::system_error.
  void SetMulticastInterface(const NetInterface& where);
  // Receives the group's datagrams that arrive on the interface. Throws
  // std::system_error.
  void JoinGroup(Ipv4Address group, const NetInterface& where);
  // The same for an IPv6 socket, the interface by its index.
  void JoinGroup(const Ipv6Address& group, int interfaceIndex);
  // Keeps the datagrams that source sends to a group joined on the interface
  // away from this socket. When no socket on this machine takes that source
  // there, the system no longer loops what this machine sends from it back for
  // local delivery. Returns 0, or the errno value of the refusal (ENOBUFS past
  // the system's limit of sources per group).
  int BlockSource(Ipv4Address group, const NetInterface& where, Ipv4Address source);

  // Runs program (classic BPF, own_datagram_filter.h) on every datagram that
  // arrives, in the kernel, in place of the program attached before: what it
  // drops never reaches the socket. Returns 0, or the errno value of the
  // refusal (a program the kernel does not take: EINVAL, ENOMEM).
  int AttachFilter(std::span<const sock_filter> program);

  // Sends datagrams only to to, and lets the system report to this socket what
  // comes back from there: an ICMP port unreachable fails the next send to it
  // (ECONNREFUSED), or shows in TakeError. Datagrams still name their
  // destination. Returns 0, or the errno value of the refusal (no route, ...).
  int Connect(const Endpoint& to);
  // The error the system holds for this socket (SO_ERROR), and clears it; 0
  // when none. On a connected socket, what came back from its destination.
  int TakeError();

  bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override;
  // As SendTo: 0 when the system took the datagram, else the errno value of
  // its refusal.
  int Send(std::span<const std::uint8_t> datagram, const Endpoint& to);
  // One system call for up to 1024 datagrams (sendmmsg); after a datagram the
  // system refuses, another for the rest.
  void SendBatch(std::span<BatchDatagram> datagrams) override;

  struct Received {
    std::size_t size = 0;  // bytes in the buffer; a longer datagram is cut (and flagged)
    bool truncated = false;
    Endpoint from;
    int interfaceIndex = 0;  // where it came in, with arrivalInfo; 0 when not known
  };
  // The next datagram waiting, into buffer; nullopt when none waits.
  std::optional<Received> ReceiveFrom(std::span<std::uint8_t> buffer);
  // Waits until a datagram waits or timeout has passed; true when one waits.
  bool WaitReadable(std::chrono::milliseconds timeout);
  // The same for several sockets: true when a datagram waits at any of them;
  // ready[i] (ready as long as sockets) tells whether one waits at sockets[i],
  // so that a reader asks only those.
  static bool WaitAnyReadable(std::span<UdpSocket* const> sockets,
                              std::chrono::milliseconds timeout, std::span<bool> ready);

  Endpoint LocalEndpoint() const;
  bool IsIpv6() const { return v6_; }

 private:
  int fd_ = -1;
  bool v6_ = false;
};

// The local address the system would send from to reach to: what a node names
// as its own address in a reply. 0.0.0.0 when there is no route.
Ipv4Address LocalAddressToward(Ipv4Address to);

}  // namespace kepdmx33
