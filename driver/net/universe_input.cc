#include "net/universe_input.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

namespace {

constexpr int kArtNetPriority = 100;

// An Art-Net source: its address.
std::array<std::uint8_t, 16> AddressKey(Ipv4Address from) {
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(from.value >> (24 - 8 * i));
  return key;
}

}  // namespace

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
}

bool UniverseInput::Accepts(Ipv4Address from) const {
  if (!config_.sources.empty()) {
    return std::ranges::find(config_.sources, from) != config_.sources.end();
  }
  if (config_.accept == AcceptFrom::kAny) return true;
  return std::ranges::any_of(localNetworks_,
                             [&](const Ipv4Network& network) { return network.Contains(from); });
}

void UniverseInput::Drop() {
  MutexLock lock(mutex_);
  ++counts_.packetsDropped;
}

void UniverseInput::OnE131(const E131Data& packet, Ipv4Address from, TimePoint now) {
  if (!Accepts(from) || (packet.options & kE131Preview) != 0 || packet.startCode != 0) {
    Drop();
    return;
  }
  Take({packet.cid, from, packet.sourceName, packet.priority, packet.sequence,
        (packet.options & kE131StreamTerminated) != 0, packet.slots, packet.syncAddress,
        (packet.options & kE131ForceSync) != 0},
       now);
}

void UniverseInput::OnArtDmx(const ArtDmx& packet, Ipv4Address from, TimePoint now) {
  if (!Accepts(from)) {
    Drop();
    return;
  }
  const SourceKey key = AddressKey(from);
  bool synced = false;
  {
    MutexLock lock(mutex_);
    synced = artSyncFrom_ == key && now - lastArtSync_ < kArtSyncLossAfter;
  }
  Take({key, from, "Art-Net", kArtNetPriority, std::nullopt, false, packet.slots,
        synced ? kArtSyncAddress : std::uint16_t{0}, true},
       now);
}

void UniverseInput::Take(const Heard& heard, TimePoint now) {
  bool apply = false;
  {
    MutexLock lock(mutex_);
    auto source = std::ranges::find(sources_, heard.key, &Source::key);
    if (source == sources_.end()) {
      if (heard.terminated || !MakeRoomLocked(heard.priority)) {
        ++counts_.packetsDropped;
        return;
      }
      sources_.push_back({heard.key, heard.from, {}, 0, false, 0, now, nextOrder_++});
      source = sources_.end() - 1;
    } else if (heard.sequence && source->hasSequence &&
               !E131SequenceAccepted(source->sequence, *heard.sequence)) {
      ++counts_.packetsDropped;
      return;
    }
    ++counts_.packetsReceived;
    if (heard.terminated) {
      LoseLocked(source);
      return;
    }
    source->address = heard.from;
    source->name.assign(heard.name);
    source->priority = heard.priority;
    source->hasSequence = heard.sequence.has_value();
    source->sequence = heard.sequence.value_or(0);
    source->lastHeard = now;
    ChooseLocked();
    apply = current_ == heard.key;
    if (apply) lost_ = false;
  }
  // The card takes its own lock; none of ours is held. Only this input's
  // receiving thread applies levels, so they arrive in order.
  if (apply && latch_.OnData(heard.key, heard.syncAddress, heard.forceSync, heard.slots, now)) {
    card_.SetInput(config_.universe, heard.slots);
  }
}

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
  if (sources_.size() < static_cast<std::size_t>(config_.maxSources)) return true;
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
    if (!Accepts(from) || current_ != key) return false;
    artSyncFrom_ = key;
    lastArtSync_ = now;
  }
  if (const auto levels = latch_.OnSync(key, kArtSyncAddress, std::nullopt, now)) {
    card_.SetInput(config_.universe, levels->view());
  }
  return true;
}

void UniverseInput::CheckSources(TimePoint now) {
  if (const auto levels = latch_.Check(now)) card_.SetInput(config_.universe, levels->view());
  MutexLock lock(mutex_);
  for (auto source = sources_.begin(); source != sources_.end();) {
    if (now - source->lastHeard >= kSourceLossAfter) {
      const auto at = source - sources_.begin();
      LoseLocked(source);
      source = sources_.begin() + at;
    } else {
      ++source;
    }
  }
}

void UniverseInput::LoseLocked(std::vector<Source>::iterator source) {
  const bool wasCurrent = current_ == source->key;
  sources_.erase(source);
  ++counts_.sourcesLost;
  if (wasCurrent) current_.reset();
  ChooseLocked();
  if (sources_.empty()) lost_ = true;
}

void UniverseInput::ChooseLocked() {
  const Source* best = nullptr;
  for (const Source& source : sources_) {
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
  if (current_ && now != sources_.end() && now->priority == best->priority) return;
  current_ = best->key;
}

InputStats UniverseInput::Stats() const {
  MutexLock lock(mutex_);
  InputStats stats = counts_;
  stats.protocol = config_.protocol;
  stats.netUniverse = config_.netUniverse;
  stats.activeSources = static_cast<int>(sources_.size());
  stats.lost = lost_;
  const SyncState sync = latch_.State();
  stats.syncUniverse = sync.address;
  stats.synchronized = sync.synchronized;
  stats.syncHeld = sync.held;
  stats.syncFallbacks = sync.fallbacks;
  if (current_) {
    const auto source = std::ranges::find(sources_, *current_, &Source::key);
    if (source != sources_.end()) {
      stats.source = source->name + " (" + FormatIpv4(source->address) + ")";
    }
  }
  return stats;
}

bool UniverseInput::Receiving() const {
  MutexLock lock(mutex_);
  return current_.has_value();
}

}  // namespace kepdmx33
