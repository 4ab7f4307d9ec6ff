/*
 * Keeps, for each watched universe, a record of another source sending with our CID. OnE131 and
 * OnDiscovery filter by universe and CID and use sentByUs_ to set our own looped-back packets
 * apart. Under mutex_ they feed HeardLocked, which pushes the record's end time later. Conflict
 * reads the record back against the time the caller passes. The CID, the universe list and the
 * callback are fixed at construction, so Find runs without the lock.
 */
#include "net/cid_watch.h"

#include <algorithm>
#include <utility>

#include "net/universe_input.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

CidWatch::CidWatch(const Cid& own, std::vector<std::uint16_t> universes,
                   std::function<bool(const Endpoint&)> sentByUs)
    : own_(own), universes_(std::move(universes)), sentByUs_(std::move(sentByUs)) {
  MutexLock lock(mutex_);
  // One Heard per watched universe, at the same index as in universes_, so the index Find returns
  // also serves heard_.
  heard_.resize(universes_.size());
}

std::optional<std::size_t> CidWatch::Find(std::uint16_t universe) const {
  const auto found = std::ranges::find(universes_, universe);
  if (found == universes_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - universes_.begin());
}

bool CidWatch::OnE131(const E131Data& packet, const Endpoint& from, TimePoint now) {
  const auto at = Find(packet.universe);
  if (!at) return false;
  // Another CID on a watched universe still returns true: the answer says whether the universe is
  // watched, not whether there is a conflict.
  if (packet.cid != own_) return true;
  // The callback runs before the lock is taken, so it never runs while mutex_ is held.
  const bool echo = sentByUs_(from);
  MutexLock lock(mutex_);
  if (echo) {
    ++heard_[*at].echoes;
    return true;
  }
  HeardLocked(*at, from, now + kSourceLossAfter);
  return true;
}

void CidWatch::OnDiscovery(const E131Discovery& page, const Endpoint& from, TimePoint now) {
  if (page.cid != own_ || sentByUs_(from)) return;
  MutexLock lock(mutex_);
  for (const std::uint16_t universe : page.universes) {
    // A source lists its universes every kE131DiscoveryInterval.
    if (const auto at = Find(universe)) HeardLocked(*at, from, now + kDiscoverySourceLossAfter);
  }
}

void CidWatch::HeardLocked(std::size_t at, const Endpoint& from, TimePoint until) {
  Heard& heard = heard_[at];
  heard.from = from;
  // A data packet does not cut short what a discovery page said.
  heard.heardUntil = std::max(heard.heardUntil, until);
  ++heard.packets;
}

CidConflict CidWatch::Conflict(std::uint16_t universe, TimePoint now) const {
  const auto at = Find(universe);
  if (!at) return {};
  MutexLock lock(mutex_);
  const Heard& heard = heard_[*at];
  // active needs at least one packet, so the default heardUntil of an untouched record never
  // counts as a conflict.
  return {heard.packets > 0 && now < heard.heardUntil, heard.from, heard.packets, heard.echoes};
}

}  // namespace kepdmx33
