/*
 * Turns E1.31 and Art-Net packets for one card universe into card levels. Each packet is first
 * filtered by sender. Take then finds or adds its source in a bounded table, applies the sequence
 * rule, stores levels or per-slot priorities, picks the source in charge and merges every source
 * into merged_. The sync latch either passes the merged levels to WriteCard at once or holds them
 * for a packet handled by OnE131Sync or OnArtSync. CheckSources, given the current time, ages out
 * silent sources and stale per-slot priorities. applyMutex_ is always taken before mutex_ and
 * serializes merge and write; mutex_ guards the table and the figures Stats reads.
 */
#include "net/universe_input.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

namespace {

// Every Art-Net source gets this same priority, so MakeRoomLocked never lets a new Art-Net sender
// push out a held one: equal priority is refused.
constexpr int kArtNetPriority = 100;

// The Art-Net sequence rule (universe_input.h): 0 on either side turns it off,
// otherwise the window of E1.31's.
bool ArtDmxSequenceAccepted(std::uint8_t last, std::uint8_t next) {
  // Example: last 0 or next 0 always passes. Otherwise last 250 and next 3 give d = 9, which is
  // newer. Last 10 and next 5 give d = -5, which is dropped.
  return last == 0 || next == 0 || E131SequenceAccepted(last, next);
}

// An Art-Net source: its address.
std::array<std::uint8_t, 16> AddressKey(Ipv4Address from) {
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(from.value >> (24 - 8 * i));
  return key;
}

}  // namespace

// Art-Net inputs give the latch kArtSyncLossAfter as their sync-loss time, and E1.31 inputs give
// it kSyncLossAfter. The universe is checked against the card model before anything else.
UniverseInput::UniverseInput(const InputConfig& config, VirtualCard& card,
                             std::vector<Ipv4Network> localNetworks)
    : config_(config),
      card_(card),
      localNetworks_(std::move(localNetworks)),
      latch_(config.protocol == NetProtocol::kArtNet ? kArtSyncLossAfter : kSyncLossAfter) {
  if (config.universe < 0 || config.universe >= UniverseCount(card.model())) {
    throw std::out_of_range("the card at " + std::to_string(card.address()) + " has no universe " +
                            std::to_string(config.universe));
  }
  // The table is never larger: packets never grow it.
  MutexLock lock(mutex_);
  sources_.reserve(TableLimit());
}

std::size_t UniverseInput::TableLimit() const {
  // maxSources is clamped to 1..kMaxMergeSources, and Art-Net is capped again at 2; maxSources 8
  // on Art-Net gives 2, and 0 on E1.31 gives 1.
  int limit = std::clamp(config_.maxSources, 1, static_cast<int>(kMaxMergeSources));
  if (config_.protocol == NetProtocol::kArtNet) limit = std::min(limit, kArtNetMergeSources);
  return static_cast<std::size_t>(limit);
}

bool UniverseInput::Accepts(Ipv4Address from) const {
  // A configured source list overrides accept entirely: even accept = any refuses an address not
  // in the list.
  if (!config_.sources.empty()) {
    return std::ranges::find(config_.sources, from) != config_.sources.end();
  }
  if (config_.accept == AcceptFrom::kAny) return true;
  // With no local networks given, this finds nothing, so no IPv4 sender counts unless accept is
  // any.
  return std::ranges::any_of(localNetworks_,
                             [&](const Ipv4Network& network) { return network.Contains(from); });
}

bool UniverseInput::Accepts(const Ipv6Address& from) const {
  if (config_.accept == AcceptFrom::kAny) return true;
  const auto& b = from.bytes;
  // ::1 is fifteen zero bytes followed by 1. fe80::/10 is a first byte of 0xFE with the top two
  // bits of the second byte set to 10.
  const bool loopback =
      std::all_of(b.begin(), b.end() - 1, [](std::uint8_t x) { return x == 0; }) && b.back() == 1;
  const bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
  return loopback || linkLocal;
}

// IPv4 senders go through the IPv4 overload so the source list applies. IPv6 senders carry a zero
// IPv4 address, and from6 is kept for display.
void UniverseInput::OnE131(const E131Data& packet, const Endpoint& from, TimePoint now) {
  if (!from.v6) {
    OnE131(packet, from.address, now);
  } else if (!Accepts(*from.v6)) {
    Drop();
  } else {
    TakeE131(packet, Ipv4Address{}, from.v6, now);
  }
}

// Only counts: a dropped packet never refreshes its source's lastHeard.
void UniverseInput::Drop() {
  MutexLock lock(mutex_);
  ++counts_.packetsDropped;
}

void UniverseInput::OnE131(const E131Data& packet, Ipv4Address from, TimePoint now) {
  if (!Accepts(from)) {
    Drop();
    return;
  }
  TakeE131(packet, from, std::nullopt, now);
}

void UniverseInput::TakeE131(const E131Data& packet, Ipv4Address from,
                             std::optional<Ipv6Address> from6, TimePoint now) {
  const bool slotPriorities = packet.startCode == kSlotPriorityStartCode;
  if ((packet.options & kE131Preview) != 0 || (packet.startCode != 0 && !slotPriorities)) {
    Drop();
    return;
  }
  // E1.31 always carries a sequence and uses the E1.31 rule; only the stream-terminated option
  // marks the packet as terminated.
  Take({packet.cid, from, packet.sourceName, packet.priority, packet.sequence, false,
        (packet.options & kE131StreamTerminated) != 0, slotPriorities, packet.slots,
        packet.syncAddress, (packet.options & kE131ForceSync) != 0, from6},
       now);
}

void UniverseInput::OnArtDmx(const ArtDmx& packet, Ipv4Address from, TimePoint now) {
  if (!Accepts(from)) {
    Drop();
    return;
  }
  // The latest ArtSync counts only when it came from this same sender within kArtSyncLossAfter. In
  // that case the data names kArtSyncAddress and the latch holds it; otherwise sync address 0 lets
  // it through.
  const SourceKey key = AddressKey(from);
  bool synced = false;
  {
    MutexLock lock(mutex_);
    synced = artSyncFrom_ == key && now - lastArtSync_ < kArtSyncLossAfter;
  }
  Take({key, from, "Art-Net", kArtNetPriority, packet.sequence, true, false, false, packet.slots,
        synced ? kArtSyncAddress : std::uint16_t{0}, true},
       now);
}

void UniverseInput::Take(const Heard& heard, TimePoint now) {
  // applyMutex_ is held across the table update and the latch hand-off, so two packets cannot
  // merge in one order and reach the card in the other.
  MutexLock apply(applyMutex_);
  {
    MutexLock lock(mutex_);
    auto source = std::ranges::find(sources_, heard.key, &Source::key);
    if (source == sources_.end()) {
      // A termination from an unknown source is counted as dropped and never creates an entry. A
      // new source needs room, possibly by pushing out a lower-priority one.
      if (heard.terminated || !MakeRoomLocked(heard.priority)) {
        ++counts_.packetsDropped;
        return;
      }
      Source& added = sources_.emplace_back();
      added.key = heard.key;
      // order only grows, so a source that was pushed out and comes back ranks after every source
      // already held when priorities tie.
      added.order = nextOrder_++;
      source = sources_.end() - 1;
    } else if (heard.sequence && source->hasSequence &&
               !(heard.artnet ? ArtDmxSequenceAccepted(source->sequence, *heard.sequence)
                              : E131SequenceAccepted(source->sequence, *heard.sequence))) {
      // The sequence is checked only when both the packet and the stored source have one, so the
      // first packet of a new source sets the baseline.
      ++counts_.packetsDropped;
      return;
    }
    // Terminations are counted as received although they carry no levels.
    ++counts_.packetsReceived;
    if (heard.terminated) {
      LoseLocked(source);
    } else {
      // Every field is overwritten, so a changed address, name or priority takes effect with this
      // packet. Level and 0xDD packets share one sequence.
      source->address = heard.from;
      source->address6 = heard.from6;
      source->name.assign(heard.name);
      source->priority = heard.priority;
      source->hasSequence = heard.sequence.has_value();
      source->sequence = heard.sequence.value_or(0);
      source->lastHeard = now;
      // A shorter packet leaves older bytes past count in the array, but levelCount or
      // slotPriorityCount limits what the merge reads.
      const std::size_t count = std::min(heard.slots.size(), kMergeSlots);
      if (heard.slotPriorities) {
        source->slotPrioritiesInUse = true;
        source->slotPrioritiesHeard = now;
        source->slotPriorityCount = static_cast<std::uint16_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
          // Values above kE131MaxPriority are clamped to it.
          source->slotPriorities[i] = std::min(heard.slots[i], kE131MaxPriority);
        }
      } else {
        source->hasLevels = true;
        // levelsSerial_ rises with each level packet across all sources, so a higher serial means
        // newer levels for ltp.
        source->levelsSerial = ++levelsSerial_;
        source->levelCount = static_cast<std::uint16_t>(count);
        std::copy_n(heard.slots.begin(), count, source->levels.begin());
      }
      // The source in charge is chosen after the update, so a priority this packet changed is
      // already counted.
      ChooseLocked();
    }
    // When no source holds levels, for example when only 0xDD packets have come, nothing reaches
    // the card and it keeps its levels.
    if (!MergeLocked()) return;
  }
  // The merged levels go to the card now, or wait in the sync latch for the
  // sync packet that the data of the source heard names. Only this input's
  // receiving thread applies levels, so they arrive in order.
  if (latch_.OnData(heard.key, heard.syncAddress, heard.forceSync, merged_, now)) WriteCard();
}

void UniverseInput::WriteCard() {
  // The card takes its own lock; mutex_ is not held.
  card_.SetInput(config_.universe, merged_);
}

// When the latch releases levels, they are written from the latch's copy, not from merged_.
// related still reports a matching sync packet that released nothing.
bool UniverseInput::OnE131Sync(const E131Sync& packet, Ipv4Address from, TimePoint now) {
  if (!Accepts(from)) return false;
  bool related = false;
  if (const auto levels =
          latch_.OnSync(packet.cid, packet.syncAddress, packet.sequence, now, &related)) {
    card_.SetInput(config_.universe, levels->view());
  }
  return related;
}

bool UniverseInput::MakeRoomLocked(int priority) {
  // The table is trimmed only when full. Example: with [100 heard at t5, 50 at t3, 50 at t1], a
  // newcomer at 80 replaces the 50 heard at t1, while a newcomer at 50 is refused. The replaced
  // source is not counted in sourcesLost.
  if (sources_.size() < TableLimit()) return true;
  const auto lowest = std::ranges::min_element(sources_, [](const Source& a, const Source& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.lastHeard < b.lastHeard;
  });
  if (lowest == sources_.end() || lowest->priority >= priority) return false;
  // Pushed out, not lost: the new source is chosen among the rest right after.
  if (current_ == lowest->key) current_.reset();
  sources_.erase(lowest);
  return true;
}

bool UniverseInput::OnArtSync(Ipv4Address from, TimePoint now) {
  const SourceKey key = AddressKey(from);
  {
    MutexLock lock(mutex_);
    // An ArtSync from any sender other than the one in charge is ignored and leaves artSyncFrom_
    // as it was, so a second merging sender cannot switch the input to sync.
    if (!Accepts(from) || current_ != key) return false;
    artSyncFrom_ = key;
    lastArtSync_ = now;
  }
  // This is the same key and sync address that OnArtDmx hands the latch; ArtSync carries no
  // sequence.
  if (const auto levels = latch_.OnSync(key, kArtSyncAddress, std::nullopt, now)) {
    card_.SetInput(config_.universe, levels->view());
  }
  return true;
}

void UniverseInput::CheckSources(TimePoint now) {
  // The latch is checked before applyMutex_ is taken; levels it releases on its timeout are
  // written directly.
  if (const auto levels = latch_.Check(now)) card_.SetInput(config_.universe, levels->view());
  MutexLock apply(applyMutex_);
  {
    MutexLock lock(mutex_);
    const bool artnet = config_.protocol == NetProtocol::kArtNet;
    // An Art-Net source of a merge stays while another one is heard.
    const bool anyHeard = std::ranges::any_of(
        sources_, [&](const Source& source) { return now - source.lastHeard < kSourceLossAfter; });
    const auto limit = artnet && anyHeard ? std::chrono::steady_clock::duration(kArtNetMergeTimeout)
                                          : std::chrono::steady_clock::duration(kSourceLossAfter);
    bool changed = false;
    for (auto source = sources_.begin(); source != sources_.end();) {
      if (now - source->lastHeard >= limit) {
        // LoseLocked erases from the vector, so the position is kept as an index; not advancing
        // then visits the element that moved into it.
        const auto at = source - sources_.begin();
        LoseLocked(source);
        source = sources_.begin() + at;
        changed = true;
        continue;
      }
      // The stale priorities stay in the array; the next 0xDD packet switches them on again.
      if (source->slotPrioritiesInUse && now - source->slotPrioritiesHeard >= kSourceLossAfter) {
        source->slotPrioritiesInUse = false;  // back to its packet priority
        changed = true;
      }
      ++source;
    }
    // When nothing was lost or changed, nothing is written to the card.
    if (!changed || !MergeLocked()) return;
  }
  WriteCard();
}

void UniverseInput::LoseLocked(std::vector<Source>::iterator source) {
  // Counts both timeouts and terminations. A new holder is chosen before lost_ is judged.
  const bool wasCurrent = current_ == source->key;
  sources_.erase(source);
  ++counts_.sourcesLost;
  if (wasCurrent) current_.reset();
  ChooseLocked();
  // Per-slot priorities alone give the card no levels.
  if (std::ranges::none_of(sources_, &Source::hasLevels)) lost_ = true;
}

void UniverseInput::ChooseLocked() {
  // Only a source with levels can be in charge: the highest priority wins, and ties go to the
  // lowest order. Example: A(100) holds, B(100) arrives and A stays, C(120) takes over; when C
  // leaves, A, the earliest at 100, takes over.
  const Source* best = nullptr;
  for (const Source& source : sources_) {
    if (!source.hasLevels) continue;
    if (!best || source.priority > best->priority ||
        (source.priority == best->priority && source.order < best->order)) {
      best = &source;
    }
  }
  if (!best) {
    current_.reset();
    return;
  }
  // The one in charge keeps the universe against sources of the same priority.
  auto now = std::ranges::find(sources_, current_.value_or(SourceKey{}), &Source::key);
  // The holder keeps charge only while it is present and at the best priority.
  if (current_ && now != sources_.end() && now->priority == best->priority) return;
  current_ = best->key;
}

bool UniverseInput::MergeLocked() {
  // Sources go in table order, which is first-heard order, and those without levels are skipped.
  std::array<MergeSource, kMaxMergeSources> merging;
  std::size_t count = 0;
  for (const Source& source : sources_) {
    if (!source.hasLevels || count == merging.size()) continue;
    merging[count++] = {std::span(source.levels).first(source.levelCount),
                        source.priority,
                        source.slotPrioritiesInUse,
                        std::span(source.slotPriorities).first(source.slotPriorityCount),
                        current_ == source.key,
                        source.levelsSerial};
  }
  if (count == 0) {
    merging_ = 0;
    return false;
  }
  // merging_ counts the set bits of what MergeLevels returns.
  merging_ = std::popcount(
      MergeLevels(std::span(merging).first(count), config_.merge, std::span(merged_)));
  // Any merge with levels ends the lost report.
  lost_ = false;
  return true;
}

InputStats UniverseInput::Stats() const {
  // Takes only mutex_, so it can run while a merge is being written. The source shows its IPv6
  // address when it has one.
  MutexLock lock(mutex_);
  InputStats stats = counts_;
  stats.protocol = config_.protocol;
  stats.netUniverse = config_.netUniverse;
  stats.activeSources = static_cast<int>(sources_.size());
  stats.lost = lost_;
  stats.merging = merging_;
  stats.mergeMode = config_.merge;
  stats.slotPriorities = std::ranges::any_of(sources_, &Source::slotPrioritiesInUse);
  const SyncState sync = latch_.State();
  stats.syncUniverse = sync.address;
  stats.synchronized = sync.synchronized;
  stats.syncHeld = sync.held;
  stats.syncFallbacks = sync.fallbacks;
  if (current_) {
    const auto source = std::ranges::find(sources_, *current_, &Source::key);
    if (source != sources_.end()) {
      stats.source =
          source->name + " (" +
          (source->address6 ? FormatIpv6(*source->address6) : FormatIpv4(source->address)) + ")";
    }
  }
  return stats;
}

bool UniverseInput::Receiving() const {
  MutexLock lock(mutex_);
  return current_.has_value();
}

}  // namespace kepdmx33
