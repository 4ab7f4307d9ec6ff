#include "net/discovery_announcer.h"

#include <utility>

namespace kepdmx33 {

DiscoveryAnnouncer::DiscoveryAnnouncer(const SourceIdentity& source,
                                       std::vector<std::uint16_t> universes, DatagramSender& sender,
                                       Endpoint to)
    : pages_(BuildE131DiscoveryPages(source.cid, source.name, std::move(universes))),
      sender_(sender),
      to_(to) {}

DiscoveryAnnouncer::TimePoint DiscoveryAnnouncer::Poll(TimePoint now) {
  if (next_ && now < *next_) return *next_;
  for (const auto& page : pages_) {
    if (sender_.SendTo(page, to_)) packetsSent_.fetch_add(1, std::memory_order_relaxed);
  }
  // Every interval from the first; after a pause longer than that (a machine
  // that slept), from now.
  next_ = next_ && now - *next_ < kE131DiscoveryInterval ? *next_ + kE131DiscoveryInterval
                                                         : now + kE131DiscoveryInterval;
  return *next_;
}

}  // namespace kepdmx33
