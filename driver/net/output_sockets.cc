/*
 * Opens the sockets at construction and then only reads them: an IPv4 multicast socket, an IPv6
 * one if any destination is IPv6, and a connected socket for each unicast destination, with every
 * bound endpoint kept in own_ and the machine's interface addresses in localAddresses_. A send
 * finds its Destination (a hash map for IPv4, a scan for IPv6), connects it if needed, picks its
 * own socket or a shared one, sends, and records the outcome under that destination's mutex. Check
 * collects the errors queued on connected sockets and lifts a refusal once it has settled.
 * SentFrom, SentFromFilter and MulticastSources answer from own_ and localAddresses_.
 */
#include "net/output_sockets.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

namespace {

bool IsMulticast(const Endpoint& to) {
  if (to.v6) return to.v6->IsMulticast();
  return (to.address.value >> 28) == 0xE;  // 224.0.0.0/4
}

// IPv4 sockets are bound to bindAddress; IPv6 ones to any address, since the
// configuration names no IPv6 address of this machine.
UdpSocket::Options SendingOptions(Ipv4Address bindAddress, bool v6 = false) {
  UdpSocket::Options options;
  options.bind = {bindAddress, 0};
  if (v6) options.bind = {Ipv4Address{}, 0, Ipv6Address{}};
  options.broadcast = !v6;  // Art-Net nodes may be a network's broadcast address
  return options;
}

}  // namespace

OutputSockets::OutputSockets(Ipv4Address bindAddress, std::span<const Endpoint> destinations,
                             const NetClock& clock)
    : clock_(clock), multicast_(SendingOptions(bindAddress)) {
  // Pushed first, so own_.front() is the multicast socket's endpoint, which MulticastSources
  // relies on.
  own_.push_back(multicast_.LocalEndpoint());
  if (std::ranges::any_of(destinations, [](const Endpoint& to) { return to.v6.has_value(); })) {
    try {
      multicast6_ = std::make_unique<UdpSocket>(SendingOptions(bindAddress, true));
      own_.push_back(multicast6_->LocalEndpoint());
    } catch (const std::system_error&) {
      // No IPv6 here: the sends to IPv6 destinations fail and are counted.
    }
  }
  for (const Endpoint& to : destinations) {
    // A repeated endpoint finds the Destination made for its first occurrence, so it gets no
    // second socket.
    if (Find(to)) continue;
    auto destination = std::make_unique<Destination>();
    destination->to = to;
    // Multicast destinations get no socket of their own, and neither do IPv6 destinations when no
    // IPv6 socket opened; SocketOf sends them through a shared socket.
    if (!IsMulticast(to) && (!to.v6 || multicast6_)) {
      try {
        destination->socket =
            std::make_unique<UdpSocket>(SendingOptions(bindAddress, to.v6.has_value()));
        own_.push_back(destination->socket->LocalEndpoint());
        // A connect that fails without throwing leaves connected false, and each later send tries
        // again.
        Connect(*destination);
      } catch (const std::system_error&) {
        destination->socket.reset();  // out of descriptors: it shares the multicast socket
      }
    }
    if (!to.v6) byEndpoint_.emplace(Key(to), destination.get());
    destinations_.push_back(std::move(destination));
  }
  try {
    for (const InterfaceAddresses& interface : LocalInterfaces()) {
      for (const Ipv4Network& network : interface.networks) {
        localAddresses_.push_back(network.address);
      }
    }
  } catch (const std::system_error&) {
    // Without the list, only loopback addresses count as this machine's.
  }
}

void OutputSockets::SetMulticastInterface(const NetInterface& where) {
  multicast_.SetMulticastInterface(where);
}

void OutputSockets::SetMulticastInterface6(int interfaceIndex) {
  // multicast6_ is also null when no destination was IPv6, so this throws then too.
  if (!multicast6_) throw std::runtime_error("this system has no IPv6");
  // Only the index picks the interface; the IPv4 address is left zero.
  multicast6_->SetMulticastInterface(NetInterface{Ipv4Address{}, interfaceIndex});
}

OutputSockets::Destination* OutputSockets::Find(const Endpoint& to) const {
  if (to.v6) {
    // Few, and none on the IPv4 path: looked for one by one.
    const auto found = std::ranges::find_if(
        destinations_, [&](const auto& destination) { return destination->to == to; });
    return found == destinations_.end() ? nullptr : found->get();
  }
  const auto found = byEndpoint_.find(Key(to));
  return found == byEndpoint_.end() ? nullptr : found->second;
}

UdpSocket& OutputSockets::SocketOf(Destination* destination, const Endpoint& to) {
  // The destination's own socket comes first; otherwise IPv6 goes to multicast6_ if it exists, and
  // everything else goes to multicast_.
  if (destination && destination->socket) return *destination->socket;
  // Without an IPv6 socket the IPv4 one refuses the datagram, which is counted.
  return to.v6 && multicast6_ ? *multicast6_ : multicast_;
}

void OutputSockets::Connect(Destination& destination) {
  // Relaxed is enough: at worst two threads both connect.
  if (!destination.socket || destination.connected.load(std::memory_order_relaxed)) return;
  // Without a route yet the send fails as well and says why; the next one
  // tries again.
  if (destination.socket->Connect(destination.to) == 0) {
    destination.connected.store(true, std::memory_order_relaxed);
  }
}

// A success only starts the settle window, at the first success after a refusal. A failure clears
// it, so the window starts again. For example, a refusal at 0 s and a success at 0.2 s let Check
// lift the refusal at 1.2 s.
void OutputSockets::Record(Destination& destination, int error, TimePoint now) {
  MutexLock lock(destination.mutex);
  if (error == 0) {
    if (destination.refusing && !destination.takenSince) destination.takenSince = now;
    return;
  }
  destination.refusing = true;
  destination.error = std::generic_category().message(error);
  destination.lastRefusal = now;
  destination.takenSince.reset();
  ++destination.refusals;
}

bool OutputSockets::SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) {
  Destination* destination = Find(to);
  // Connecting first lets a route that has since appeared carry this send on the connected socket.
  if (destination) Connect(*destination);
  const int error = SocketOf(destination, to).Send(datagram, to);
  // Endpoints not given to the constructor send but keep no record.
  if (destination) Record(*destination, error, clock_.Now());
  return error == 0;
}

void OutputSockets::SendBatch(std::span<BatchDatagram> datagrams) {
  std::vector<Destination*> found(datagrams.size());
  std::vector<UdpSocket*> sockets(datagrams.size());
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    found[i] = Find(datagrams[i].to);
    if (found[i]) Connect(*found[i]);
    sockets[i] = &SocketOf(found[i], datagrams[i].to);
  }
  // When every datagram shares one socket, the span goes straight through and the results land in
  // place; an empty span passes all_of but sends nothing.
  if (std::ranges::all_of(sockets, [&](const UdpSocket* s) { return s == sockets.front(); })) {
    if (!sockets.empty()) sockets.front()->SendBatch(datagrams);
  } else {
    // Each socket's datagrams in one call, in the order they came.
    std::vector<BatchDatagram> part;
    std::vector<std::size_t> at;
    std::vector<bool> done(datagrams.size());
    // Groups by socket in order of first appearance: sockets A, B, A, C make calls for {0, 2}, {1}
    // and {3}.
    for (std::size_t first = 0; first < datagrams.size(); ++first) {
      if (done[first]) continue;
      part.clear();
      at.clear();
      for (std::size_t i = first; i < datagrams.size(); ++i) {
        if (done[i] || sockets[i] != sockets[first]) continue;
        part.push_back(datagrams[i]);
        at.push_back(i);
        done[i] = true;
      }
      sockets[first]->SendBatch(part);
      for (std::size_t k = 0; k < part.size(); ++k) {
        // part holds copies, so each result is written back through at to the caller's datagram.
        datagrams[at[k]].sent = part[k].sent;
        datagrams[at[k]].error = part[k].error;
      }
    }
  }
  const TimePoint now = clock_.Now();
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    if (found[i]) Record(*found[i], datagrams[i].error, now);
  }
}

void OutputSockets::Check() {
  const TimePoint now = clock_.Now();
  for (const auto& owned : destinations_) {
    Destination& destination = *owned;
    // Only a connected socket receives a destination's reports, so unconnected ones have no error
    // to take.
    if (destination.socket && destination.connected.load(std::memory_order_relaxed)) {
      if (const int error = destination.socket->TakeError()) Record(destination, error, now);
    }
    MutexLock lock(destination.mutex);
    // A refusal lifts only after some datagram has gone out since it, and kRefusalSettles has
    // passed.
    if (destination.refusing && destination.takenSince &&
        now - *destination.takenSince >= kRefusalSettles) {
      destination.refusing = false;
      destination.takenSince.reset();
    }
  }
}

DestinationReport OutputSockets::Report(const Endpoint& to) const {
  const Destination* destination = Find(to);
  // An unknown destination gives a default report: not refusing, with no refusals.
  if (!destination) return {};
  MutexLock lock(destination->mutex);
  return {destination->refusing, destination->error, destination->lastRefusal,
          destination->refusals};
}

bool OutputSockets::IsLocal(Ipv4Address address) const {
  return (address.value >> 24) == 127 ||
         std::ranges::find(localAddresses_, address) != localAddresses_.end();
}

bool OutputSockets::SentFrom(const Endpoint& from) const {
  return std::ranges::any_of(own_, [&](const Endpoint& own) {
    // The port and the address family must both match.
    if (own.port != from.port || own.v6.has_value() != from.v6.has_value()) return false;
    if (from.v6) return true;  // bound to any IPv6 address: the port tells
    // A socket bound to one address matches only that address; one bound to any address matches
    // any address of this machine, including loopback.
    return own.address.value != 0 ? own.address == from.address : IsLocal(from.address);
  });
}

std::vector<sock_filter> OutputSockets::SentFromFilter() const {
  return OwnDatagramFilter(own_, localAddresses_);
}

std::vector<Ipv4Address> OutputSockets::MulticastSources() const {
  const Ipv4Address bound = own_.front().address;  // the multicast socket's
  if (bound.value != 0) return {bound};
  return localAddresses_;
}

}  // namespace kepdmx33
