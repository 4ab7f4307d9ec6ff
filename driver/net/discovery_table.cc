/*
 * Gathers discovery pages into one entry per source, keyed by CID and sender address, all under
 * one mutex. OnPage expires stale entries, then finds or adds the sender's entry, up to
 * kDiscoverySourcesKept. It gathers the page's universes into a round, and only a complete round
 * replaces the universe list that Sources shows. Sources copies the live entries under the lock
 * and sorts the copy outside it.
 */
#include "net/discovery_table.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

DiscoveryTable::DiscoveryTable(const Cid& own, std::function<bool(const Endpoint&)> sentByUs)
    : own_(own), sentByUs_(std::move(sentByUs)) {}

void DiscoveryTable::OnPage(const E131Discovery& page, const Endpoint& from, TimePoint now) {
  // Worked out before the lock; when sentByUs_ is empty, no page counts as ours.
  const bool ours = page.cid == own_ && sentByUs_ && sentByUs_(from);

  MutexLock lock(mutex_);
  // Counted even when the table is full and the page is then dropped.
  ++packets_;
  // Expiry runs on every page, so a silent source frees its slot for a new one even if Sources is
  // never called.
  std::erase_if(entries_, [&](const Entry& e) {
    return now - e.source.lastHeard >= kDiscoverySourceLossAfter;
  });
  // A source is its CID at its address: another machine with our CID is
  // listed apart from us.
  auto found = std::ranges::find_if(
      entries_, [&](const Entry& e) { return e.source.cid == page.cid && e.source.from == from; });
  if (found == entries_.end()) {
    // At the limit a new source's page is ignored until an older entry expires.
    if (entries_.size() >= kDiscoverySourcesKept) return;
    Entry& added = entries_.emplace_back();
    added.source.cid = page.cid;
    added.source.from = from;
    added.source.ours = ours;
    found = entries_.end() - 1;
  }
  Entry& entry = *found;
  entry.source.name = std::string(page.sourceName);
  entry.source.lastHeard = now;
  // A new round starts when none is open, a page repeats, the last page changes, or the round is
  // too old. Example: pages 0 and 1 of a lastPage 2 round are held and page 0 comes again;
  // gathering restarts from page 0 alone, while source.universes keeps the last complete list.
  if (entry.pages.none() || entry.pages.test(page.page) || entry.lastPage != page.lastPage ||
      now - entry.roundBegan >= kDiscoveryRoundSpan) {
    entry.gathering.clear();
    entry.pages.reset();
    entry.lastPage = page.lastPage;
    entry.roundBegan = now;
  }
  entry.pages.set(page.page);
  entry.gathering.insert(entry.gathering.end(), page.universes.begin(), page.universes.end());
  // Complete when the number of distinct pages equals lastPage + 1; for example, lastPage 2 needs
  // three.
  if (entry.pages.count() == std::size_t{entry.lastPage} + 1) {
    // Sorting and removing duplicates give the ascending, each-once list that DiscoveredSource
    // promises.
    std::ranges::sort(entry.gathering);
    entry.gathering.erase(std::unique(entry.gathering.begin(), entry.gathering.end()),
                          entry.gathering.end());
    entry.source.universes = std::move(entry.gathering);
    entry.source.complete = true;
    // Cleared after the move so the next round starts from a known empty vector.
    entry.gathering.clear();
    entry.pages.reset();
  }
}

std::vector<DiscoveredSource> DiscoveryTable::Sources(TimePoint now) const {
  std::vector<DiscoveredSource> out;
  {
    MutexLock lock(mutex_);
    for (const Entry& entry : entries_) {
      if (now - entry.source.lastHeard < kDiscoverySourceLossAfter) out.push_back(entry.source);
    }
  }
  std::ranges::sort(out, [](const DiscoveredSource& a, const DiscoveredSource& b) {
    // !ours is false for our own entries, so they sort first, then by name, then by CID.
    return std::tuple(!a.ours, a.name, a.cid) < std::tuple(!b.ours, b.name, b.cid);
  });
  return out;
}

std::uint64_t DiscoveryTable::packets() const {
  MutexLock lock(mutex_);
  return packets_;
}

}  // namespace kepdmx33
