// Our own CID from another source on the E1.31 universes we send. Receivers
// take every packet with one CID for one source's: a second source with ours
// mixes its levels and sequence numbers into our stream (a copied
// configuration with a fixed cid, a clone of this machine, a second instance
// on this one). The E1.31 receiving thread shows the watch every well-formed
// data packet it gets (the groups of the universes we send, and unicast at the
// inputs' address) and, where the bridge listens for universe discovery, every
// discovery page. A data packet with our CID on a watched universe that did
// not come from one of our own sockets is another source's; so is a discovery
// page with our CID, from a socket not ours, that lists a watched universe.
// Multicast loops our own packets back: the bridge keeps them from the watch
// in the kernel where it can, and those that still come are told apart here.
// Where the bridge keeps this machine's addresses out of a group (its sockets
// send from them), another source on this machine is heard only through its
// discovery pages, every kE131DiscoveryInterval: a conflict heard on data
// lasts while that source was heard within kSourceLossAfter, one heard in
// discovery within kDiscoverySourceLossAfter. Time comes in with each call, so
// tests move it by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"
#include "net/discovery_table.h"
#include "protocol/cid.h"
#include "protocol/e131_discovery.h"
#include "protocol/e131_packet.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

struct CidConflict {
  // Another source sent with our CID within kSourceLossAfter, or listed a
  // universe of ours in discovery within kDiscoverySourceLossAfter.
  bool active = false;
  std::optional<Endpoint> from;  // the other source heard last
  std::uint64_t packets = 0;     // packets with our CID from other sources, discovery included
  std::uint64_t echoes = 0;      // our own packets that reached the watch
};

class CidWatch {
 public:
  using TimePoint = NetClock::TimePoint;

  // sentByUs tells our own sockets' packets (OutputSockets::SentFrom); it is
  // called on the receiving thread and must outlive the watch.
  CidWatch(const Cid& own, std::vector<std::uint16_t> universes,
           std::function<bool(const Endpoint&)> sentByUs);

  // A well-formed data packet as it arrived. Returns whether its universe is
  // watched (our own packets included).
  bool OnE131(const E131Data& packet, const Endpoint& from, TimePoint now);
  // A well-formed universe discovery page as it arrived.
  void OnDiscovery(const E131Discovery& page, const Endpoint& from, TimePoint now);

  // Nothing to tell for a universe that is not watched.
  CidConflict Conflict(std::uint16_t universe, TimePoint now) const;

 private:
  struct Heard {
    std::optional<Endpoint> from;
    TimePoint heardUntil{};  // the conflict lasts until then
    std::uint64_t packets = 0;
    std::uint64_t echoes = 0;
  };

  // Where universe stands in universes_, or nothing.
  std::optional<std::size_t> Find(std::uint16_t universe) const;
  // Another source with our CID was heard on the universe at *at.
  void HeardLocked(std::size_t at, const Endpoint& from, TimePoint until) REQUIRES(mutex_);

  const Cid own_;
  const std::vector<std::uint16_t> universes_;
  const std::function<bool(const Endpoint&)> sentByUs_;

  mutable kepdmx::sync::Mutex mutex_;
  std::vector<Heard> heard_ GUARDED_BY(mutex_);  // one per universe, in the same order
};

}  // namespace kepdmx33
