// The E1.31 sources heard on the network through universe discovery: who they
// are (CID, source name, the address they send from) and the universes they
// say they send. A source lists its universes every kE131DiscoveryInterval,
// in pages 0..last page sent back to back; its list counts once every page of
// one round has come, and stays until the next round is complete. A round
// ends at a page it already has, another last page, or kDiscoveryRoundSpan
// after its first page. A source not heard for kDiscoverySourceLossAfter (two
// rounds missed) is dropped. Our own packets, our CID from one of our own
// sockets (multicast loops them back), are marked as ours.
//
// The E1.31 receiving thread feeds it; any thread reads it. Time comes in
// with each call, so tests move it by hand.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"
#include "protocol/cid.h"
#include "protocol/e131_discovery.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kDiscoveryRoundSpan{5000};
inline constexpr std::chrono::milliseconds kDiscoverySourceLossAfter =
    2 * kE131DiscoveryInterval + std::chrono::milliseconds{5000};
// Sources kept at once; packets of further ones are not listed until one is
// dropped, so that forged packets cannot grow the table without bound.
inline constexpr std::size_t kDiscoverySourcesKept = 1024;

struct DiscoveredSource {
  Cid cid{};
  std::string name;
  Endpoint from;
  std::vector<std::uint16_t> universes;  // of the last complete round, ascending, each once
  bool complete = false;                 // a round has been complete: universes holds it
  bool ours = false;                     // this library's own packets
  NetClock::TimePoint lastHeard{};
};

class DiscoveryTable {
 public:
  using TimePoint = NetClock::TimePoint;

  // sentByUs tells our own sockets' packets (OutputSockets::SentFrom); it is
  // called on the receiving thread and must outlive the table.
  DiscoveryTable(const Cid& own, std::function<bool(const Endpoint&)> sentByUs);

  // A well-formed discovery page as it arrived.
  void OnPage(const E131Discovery& page, const Endpoint& from, TimePoint now) EXCLUDES(mutex_);

  // The sources heard within kDiscoverySourceLossAfter, ours first, then by
  // name and CID.
  std::vector<DiscoveredSource> Sources(TimePoint now) const EXCLUDES(mutex_);
  // Well-formed discovery packets taken, ours among them.
  std::uint64_t packets() const EXCLUDES(mutex_);

 private:
  struct Entry {
    DiscoveredSource source;
    // The round being gathered.
    std::vector<std::uint16_t> gathering;
    std::bitset<256> pages;
    std::uint8_t lastPage = 0;
    TimePoint roundBegan{};
  };

  const Cid own_;
  const std::function<bool(const Endpoint&)> sentByUs_;

  mutable kepdmx::sync::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  std::uint64_t packets_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kepdmx33
