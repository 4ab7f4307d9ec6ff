// Tells the network which E1.31 universes this library sends: every
// kE131DiscoveryInterval the pages of universe discovery that list them
// (e131_discovery.h) go to the discovery universe's group, the first at the
// first Poll. The network bridge's pacer thread polls it; it holds no lock
// and the pages are fixed, so only the counter is shared with readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "line/net_clock.h"
#include "net/network_output.h"
#include "net/udp_socket.h"
#include "protocol/e131_discovery.h"

namespace kepdmx33 {

class DiscoveryAnnouncer {
 public:
  using TimePoint = NetClock::TimePoint;

  // universes: the E1.31 universes sent, in any order, at least one. The
  // sender must outlive the announcer.
  DiscoveryAnnouncer(const SourceIdentity& source, std::vector<std::uint16_t> universes,
                     DatagramSender& sender, Endpoint to = E131DiscoveryDestination());

  // Sends the pages when their time has come. Returns when it wants to be
  // called next. Called from one thread only.
  TimePoint Poll(TimePoint now);

  // Discovery packets the system took.
  std::uint64_t packetsSent() const { return packetsSent_.load(std::memory_order_relaxed); }

 private:
  const std::vector<std::vector<std::uint8_t>> pages_;
  DatagramSender& sender_;
  const Endpoint to_;
  std::optional<TimePoint> next_;  // the pacer's alone
  // Read by any thread for the figures; a count needs no ordering.
  std::atomic<std::uint64_t> packetsSent_{0};
};

}  // namespace kepdmx33
