// UDP sockets for the network bridge: the sending port its outputs write to,
// and the real socket behind it (bind, multicast interface and groups, send,
// receive without blocking).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kepdmx33/net_address.h"

namespace kepdmx33 {

// Where outputs hand their packets. Thread-safe.
class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  // Sends one datagram; false when the system refused it.
  virtual bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) = 0;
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

class UdpSocket final : public DatagramSender {
 public:
  struct Options {
    Endpoint bind;              // 0.0.0.0:0 binds to any address and a free port
    bool reuseAddress = false;  // share the port with other sockets (olad, other processes)
    bool broadcast = false;     // may send to broadcast addresses
    bool allGroups = true;      // false: receive only the groups this socket joined
  };

  // Opens and binds. Throws std::system_error naming what failed.
  explicit UdpSocket(const Options& options);
  ~UdpSocket() override;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Multicast goes out of this interface. Throws std::system_error.
  void SetMulticastInterface(const NetInterface& where);
  // Receives the group's datagrams that arrive on the interface. Throws
  // std::system_error.
  void JoinGroup(Ipv4Address group, const NetInterface& where);

  bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override;

  struct Received {
    std::size_t size = 0;  // bytes in the buffer; a longer datagram is cut (and flagged)
    bool truncated = false;
    Endpoint from;
  };
  // The next datagram waiting, into buffer; nullopt when none waits.
  std::optional<Received> ReceiveFrom(std::span<std::uint8_t> buffer);
  // Waits until a datagram waits or timeout has passed; true when one waits.
  bool WaitReadable(std::chrono::milliseconds timeout);

  Endpoint LocalEndpoint() const;

 private:
  int fd_ = -1;
};

// The local address the system would send from to reach to: what a node names
// as its own address in a reply. 0.0.0.0 when there is no route.
Ipv4Address LocalAddressToward(Ipv4Address to);

}  // namespace kepdmx33
