/*
 * Wraps Linux UDP sockets for the bridge. The constructor opens the socket, sets the requested
 * options for its family and binds it; the other members then configure multicast and filters,
 * send, receive and wait. Addresses go through AnySocketAddress and EndpointOf, which convert
 * between Endpoint and the system's IPv4 or IPv6 structures. SendBatch splits datagrams into
 * sendmmsg calls and records each one's outcome. Free functions resolve interface names, list
 * interfaces with their IPv4 networks and hardware addresses, and find the source address a route
 * would use.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kepdmx33 {

namespace {

// The port and address are converted to network byte order, as the system expects.
sockaddr_in SocketAddress(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = htonl(endpoint.address.value);
  return address;
}

Endpoint EndpointOf(const sockaddr_in& address) {
  return {Ipv4Address{ntohl(address.sin_addr.s_addr)}, ntohs(address.sin_port)};
}

// An endpoint of either family as the system takes it.
struct AnyAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The size is that of the family's own structure, since bind, connect and sendto need the exact
// length.
AnyAddress AnySocketAddress(const Endpoint& endpoint) {
  AnyAddress any;
  if (endpoint.v6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(endpoint.port);
    std::memcpy(&address.sin6_addr, endpoint.v6->bytes.data(), endpoint.v6->bytes.size());
    std::memcpy(&any.storage, &address, sizeof address);
    any.size = sizeof address;
  } else {
    const sockaddr_in address = SocketAddress(endpoint);
    std::memcpy(&any.storage, &address, sizeof address);
    any.size = sizeof address;
  }
  return any;
}

// Any family other than AF_INET6 is read as IPv4; an IPv6 result carries a zero IPv4 address and
// its bytes in v6.
Endpoint EndpointOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 address;
    std::memcpy(&address, &storage, sizeof address);
    Ipv6Address v6;
    std::memcpy(v6.bytes.data(), &address.sin6_addr, v6.bytes.size());
    return {Ipv4Address{}, ntohs(address.sin6_port), v6};
  }
  sockaddr_in address;
  std::memcpy(&address, &storage, sizeof address);
  return EndpointOf(address);
}

// Any port will do for picking a route; nothing is sent to it.
constexpr std::uint16_t kRouteProbePort = 9;

// errno is read when the throw is built, so callers invoke this directly after the failing call.
[[noreturn]] void ThrowSystem(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// ip_mreqn carries both an address and an index, so one request serves either way of naming the
// interface.
ip_mreqn Request(Ipv4Address group, const NetInterface& where) {
  ip_mreqn request{};
  request.imr_multiaddr.s_addr = htonl(group.value);
  request.imr_address.s_addr = htonl(where.address.value);
  request.imr_ifindex = where.index;
  return request;
}

// Closes a descriptor when a later step of the constructor fails.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void DatagramSender::SendBatch(std::span<BatchDatagram> datagrams) {
  for (BatchDatagram& datagram : datagrams) {
    datagram.sent = SendTo(datagram.bytes, datagram.to);
    datagram.error = datagram.sent ? 0 : EIO;
  }
}

NetInterface ResolveInterface(std::string_view text) {
  if (text.empty()) return {};
  // A parsed address gives index 0, and multicast calls then name the interface by address; a name
  // gives its index and address 0.0.0.0.
  if (const auto address = ParseIpv4(text)) return {*address, 0};
  const std::string name(text);
  const unsigned index = if_nametoindex(name.c_str());
  // if_nametoindex returns 0 for a name the system does not know.
  if (index == 0) throw std::runtime_error("no network interface \"" + name + "\"");
  return {Ipv4Address{}, static_cast<int>(index)};
}

std::vector<InterfaceAddresses> LocalInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) ThrowSystem("cannot list the network interfaces");
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<InterfaceAddresses> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const std::string name = entry->ifa_name;
    // getifaddrs lists an interface once per address, so entries merge by name; the first sighting
    // appends one with its index.
    auto it = std::ranges::find(interfaces, name, &InterfaceAddresses::name);
    if (it == interfaces.end()) {
      interfaces.push_back({name, static_cast<int>(if_nametoindex(name.c_str())), {}});
      it = interfaces.end() - 1;
    }
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET) {
      sockaddr_ll link;
      std::memcpy(&link, entry->ifa_addr, sizeof link);
      // Only a 6-byte hardware address is copied; any other length leaves the zeros.
      if (link.sll_halen == it->mac.size())
        std::copy_n(link.sll_addr, it->mac.size(), it->mac.begin());
      continue;
    }
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    Ipv4Network network;
    network.address = EndpointOf(*reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)).address;
    // The netmask may be absent, and then the mask keeps its default.
    if (entry->ifa_netmask != nullptr) {
      network.mask = EndpointOf(*reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)).address;
    }
    it->networks.push_back(network);
  }
  return interfaces;
}

UdpSocket::UdpSocket(const Options& options) : v6_(options.bind.v6.has_value()) {
  FdGuard guard{::socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (guard.fd < 0) ThrowSystem("cannot open a UDP socket");
  const int one = 1;
  const int zero = 0;
  if (options.reuseAddress &&
      setsockopt(guard.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    ThrowSystem("cannot share the port (SO_REUSEADDR)");
  }
  if (v6_) {
    // IPv6 only: IPv4 has sockets of its own.
    if (setsockopt(guard.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
      ThrowSystem("cannot limit the socket to IPv6");
    }
    if (!options.allGroups &&
        setsockopt(guard.fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &zero, sizeof zero) != 0) {
      ThrowSystem("cannot limit the socket to its own groups");
    }
    if (options.arrivalInfo &&
        setsockopt(guard.fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one) != 0) {
      ThrowSystem("cannot ask for the arrival interface (IPV6_RECVPKTINFO)");
    }
  } else {
    if (options.broadcast &&
        setsockopt(guard.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
      ThrowSystem("cannot allow broadcast");
    }
    if (!options.allGroups &&
        setsockopt(guard.fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0) {
      ThrowSystem("cannot limit the socket to its own groups");
    }
    if (options.arrivalInfo &&
        setsockopt(guard.fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) {
      ThrowSystem("cannot ask for the arrival interface (IP_PKTINFO)");
    }
  }
  // The IPv6 flag was taken from the same bind endpoint, so the address family matches the socket.
  const AnyAddress address = AnySocketAddress(options.bind);
  if (::bind(guard.fd, address.get(), address.size) != 0) {
    ThrowSystem("cannot bind " + FormatEndpoint(options.bind));
  }
  fd_ = guard.fd;
  guard.fd = -1;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void UdpSocket::SetMulticastInterface(const NetInterface& where) {
  if (v6_) {
    const int index = where.index;
    if (setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0) {
      ThrowSystem("cannot send IPv6 multicast from the interface");
    }
    return;
  }
  // The group is zero because IP_MULTICAST_IF uses only the interface fields of the request.
  const ip_mreqn request = Request(Ipv4Address{}, where);
  if (setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) {
    ThrowSystem("cannot send multicast from the interface");
  }
}

void UdpSocket::JoinGroup(Ipv4Address group, const NetInterface& where) {
  const ip_mreqn request = Request(group, where);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    ThrowSystem("cannot join the group " + FormatIpv4(group));
  }
}

void UdpSocket::JoinGroup(const Ipv6Address& group, int interfaceIndex) {
  ipv6_mreq request{};
  std::memcpy(&request.ipv6mr_multiaddr, group.bytes.data(), group.bytes.size());
  request.ipv6mr_interface = static_cast<unsigned>(interfaceIndex);
  if (setsockopt(fd_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0) {
    ThrowSystem("cannot join the group " + FormatIpv6(group));
  }
}

int UdpSocket::BlockSource(Ipv4Address group, const NetInterface& where, Ipv4Address source) {
  int result = 0;
  // A nonzero index uses group_source_req, and an address uses ip_mreq_source.
  if (where.index != 0) {
    // The interface by its index: only the protocol-independent form takes one.
    group_source_req request{};
    request.gsr_interface = static_cast<std::uint32_t>(where.index);
    auto* groupAddress = reinterpret_cast<sockaddr_in*>(&request.gsr_group);
    groupAddress->sin_family = AF_INET;
    groupAddress->sin_addr.s_addr = htonl(group.value);
    auto* sourceAddress = reinterpret_cast<sockaddr_in*>(&request.gsr_source);
    sourceAddress->sin_family = AF_INET;
    sourceAddress->sin_addr.s_addr = htonl(source.value);
    result = setsockopt(fd_, IPPROTO_IP, MCAST_BLOCK_SOURCE, &request, sizeof request);
  } else {
    ip_mreq_source request{};
    request.imr_multiaddr.s_addr = htonl(group.value);
    request.imr_interface.s_addr = htonl(where.address.value);
    request.imr_sourceaddr.s_addr = htonl(source.value);
    result = setsockopt(fd_, IPPROTO_IP, IP_BLOCK_SOURCE, &request, sizeof request);
  }
  // errno is read at once, before any later call can change it.
  return result == 0 ? 0 : errno;
}

int UdpSocket::AttachFilter(std::span<const sock_filter> program) {
  // Longer than its length field holds; the kernel takes at most BPF_MAXINSNS.
  if (program.size() > std::numeric_limits<unsigned short>::max()) return EINVAL;
  // The kernel copies the program; it does not write through the pointer.
  const sock_fprog code{static_cast<unsigned short>(program.size()),
                        const_cast<sock_filter*>(program.data())};
  if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &code, sizeof code) != 0) return errno;
  return 0;
}

int UdpSocket::Connect(const Endpoint& to) {
  const AnyAddress address = AnySocketAddress(to);
  if (::connect(fd_, address.get(), address.size) != 0) {
    return errno;
  }
  return 0;
}

int UdpSocket::TakeError() {
  int error = 0;
  socklen_t size = sizeof error;
  // A failed getsockopt returns its own errno, which looks the same as a held error.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

bool UdpSocket::SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) {
  return Send(datagram, to) == 0;
}

int UdpSocket::Send(std::span<const std::uint8_t> datagram, const Endpoint& to) {
  const AnyAddress address = AnySocketAddress(to);
  // MSG_DONTWAIT turns a full send buffer into EAGAIN instead of blocking; MSG_NOSIGNAL keeps a
  // send from raising SIGPIPE.
  const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                address.get(), address.size);
  if (sent < 0) return errno;
  // A datagram leaves whole or not at all; a short count is no refusal the
  // system names.
  return sent == static_cast<ssize_t>(datagram.size()) ? 0 : EMSGSIZE;
}

void UdpSocket::SendBatch(std::span<BatchDatagram> datagrams) {
  // What one sendmmsg call takes at most: the system sends no more (UIO_MAXIOV).
  constexpr std::size_t kMaxPerCall = 1024;
  // Where each header points: its destination and its bytes.
  struct Parts {
    AnyAddress address;
    iovec data;
  };
  // Both arrays are sized once, since no chunk is larger: 2500 datagrams go in chunks of 1024,
  // 1024 and 452.
  const std::size_t most = std::min(datagrams.size(), kMaxPerCall);
  std::vector<mmsghdr> headers(most);
  std::vector<Parts> parts(most);
  while (!datagrams.empty()) {
    const std::size_t count = std::min(datagrams.size(), most);
    for (std::size_t i = 0; i < count; ++i) {
      parts[i].address = AnySocketAddress(datagrams[i].to);
      // sendmmsg only reads the bytes; iovec has no const pointer.
      parts[i].data = {const_cast<std::uint8_t*>(datagrams[i].bytes.data()),
                       datagrams[i].bytes.size()};
      headers[i] = {};
      // The headers point into parts, so parts must stay unchanged while sendmmsg runs.
      headers[i].msg_hdr.msg_name = &parts[i].address.storage;
      headers[i].msg_hdr.msg_namelen = parts[i].address.size;
      headers[i].msg_hdr.msg_iov = &parts[i].data;
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t done = 0;
    while (done < count) {
      const int sent = ::sendmmsg(fd_, &headers[done], static_cast<unsigned>(count - done),
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
      // A return of 0 counts as a refusal with EIO; done advances either way, so the loop always
      // ends.
      if (sent <= 0) {
        // The system refused the first datagram left: counted so, and the
        // rest go on, as they would one by one.
        datagrams[done].sent = false;
        datagrams[done++].error = sent < 0 ? errno : EIO;
        continue;
      }
      // A partial success marks the datagrams it sent: with 10 queued and 4 sent, the next call
      // starts at headers[4].
      for (int i = 0; i < sent; ++i, ++done) {
        datagrams[done].sent = headers[done].msg_len == datagrams[done].bytes.size();
        datagrams[done].error = datagrams[done].sent ? 0 : EMSGSIZE;
      }
    }
    datagrams = datagrams.subspan(count);
  }
}

std::optional<UdpSocket::Received> UdpSocket::ReceiveFrom(std::span<std::uint8_t> buffer) {
  sockaddr_storage from{};
  iovec data{buffer.data(), buffer.size()};
  // The buffer fits in6_pktinfo, which is larger than in_pktinfo, so either family's arrival data
  // fits.
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_TRUNC: the datagram's real length, so a cut one is recognised.
  const ssize_t size = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_TRUNC);
  // Any failure, including EAGAIN when nothing waits, gives nullopt.
  if (size < 0) return std::nullopt;
  Received received;
  // A 600-byte datagram into a 512-byte buffer sets truncated and size 512.
  received.truncated = static_cast<std::size_t>(size) > buffer.size();
  received.size = received.truncated ? buffer.size() : static_cast<std::size_t>(size);
  received.from = EndpointOf(from);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      // Arrival data appears only when arrivalInfo was set; otherwise interfaceIndex stays 0.
      received.interfaceIndex = info.ipi_ifindex;
    } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      received.interfaceIndex = static_cast<int>(info.ipi6_ifindex);
    }
  }
  return received;
}

bool UdpSocket::WaitReadable(std::chrono::milliseconds timeout) {
  pollfd entry{fd_, POLLIN, 0};
  // A poll error or timeout returns false, as does any revents without POLLIN.
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0 && (entry.revents & POLLIN);
}

bool UdpSocket::WaitAnyReadable(std::span<UdpSocket* const> sockets,
                                std::chrono::milliseconds timeout, std::span<bool> ready) {
  std::vector<pollfd> entries;
  for (const UdpSocket* socket : sockets) entries.push_back({socket->fd_, POLLIN, 0});
  // A poll error or timeout makes any false, so every ready entry is set false.
  const bool any = ::poll(entries.data(), entries.size(), static_cast<int>(timeout.count())) > 0;
  bool readable = false;
  // Entries past the shorter of ready and sockets are left unset.
  for (std::size_t i = 0; i < ready.size() && i < entries.size(); ++i) {
    ready[i] = any && (entries[i].revents & POLLIN) != 0;
    readable = readable || ready[i];
  }
  return readable;
}

Endpoint UdpSocket::LocalEndpoint() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // If getsockname fails, a default endpoint is returned.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
  return EndpointOf(address);
}

Ipv4Address LocalAddressToward(Ipv4Address to) {
  // A short-lived socket used only to look up the route; if it cannot be opened the answer is
  // 0.0.0.0.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  // Connecting a UDP socket sends nothing; it only picks the route and source.
  const sockaddr_in address = SocketAddress({to, kRouteProbePort});
  sockaddr_in local{};
  socklen_t size = sizeof local;
  Ipv4Address result;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    result = Ipv4Address{ntohl(local.sin_addr.s_addr)};
  }
  ::close(fd);
  return result;
}

}  // namespace kepdmx33
