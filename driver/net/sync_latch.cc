/*
 * Decides for each data packet whether its levels reach the card now or wait in held_. The
 * decision rests on the sync address and source that OnData last saw. OnSync checks each source's
 * sync sequence and, for a matching packet, hands back what waits. Check marks synchronization
 * lost once data has waited lossAfter_, and with force set it releases the held levels and counts
 * a fallback. State reports the same fields, and one mutex guards all of them.
 */
#include "net/sync_latch.h"

#include <algorithm>

#include "protocol/e131_packet.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

SyncLatch::SyncLatch(std::chrono::milliseconds lossAfter) : lossAfter_(lossAfter) {}

bool SyncLatch::OnData(const Key& source, std::uint16_t syncAddress, bool forceSync,
                       std::span<const std::uint8_t> slots, TimePoint now) {
  MutexLock lock(mutex_);
  // Address 0 also clears the loss mark and drops held levels, so a later sync-addressed stream
  // starts afresh.
  if (syncAddress == 0) {
    address_ = 0;
    lost_ = false;
    held_.reset();
    return true;
  }
  if (syncAddress != address_ || source != source_) {
    // Another sync stream: synchronized until it proves otherwise.
    address_ = syncAddress;
    source_ = source;
    lost_ = false;
    held_.reset();
  }
  force_ = forceSync;
  // Once sync is lost with force set, data passes straight through and nothing is held.
  if (lost_ && force_) return true;
  // The wait starts only when nothing is held, so newer data replacing held data does not restart
  // the loss timer.
  if (!held_) {
    held_.emplace();
    waitingSince_ = now;
  }
  // Extra slots are dropped: 600 slots keep 512, while 24 slots keep 24 with count 24.
  held_->count = std::min(slots.size(), held_->slots.size());
  std::copy_n(slots.begin(), held_->count, held_->slots.begin());
  return false;
}

std::optional<SyncLatch::Levels> SyncLatch::OnSync(const Key& source, std::uint16_t syncAddress,
                                                   std::optional<std::uint8_t> sequence,
                                                   TimePoint /*now*/, bool* related) {
  MutexLock lock(mutex_);
  const bool ours = address_ != 0 && syncAddress == address_ && source == source_;
  if (related) *related = ours;
  // Sequences are tracked for every source, even when the packet is not ours; a rejected sequence
  // returns before release, with related already set.
  if (sequence) {
    auto last = std::ranges::find(sequences_, source, &std::pair<Key, std::uint8_t>::first);
    if (last != sequences_.end()) {
      if (!E131SequenceAccepted(last->second, *sequence)) return std::nullopt;
      // Erasing and re-appending keeps the newest last; with 64 sources kept, a new source evicts
      // the oldest.
      sequences_.erase(last);
    } else if (sequences_.size() >= kSequencesKept) {
      sequences_.erase(sequences_.begin());
    }
    sequences_.emplace_back(source, *sequence);
  }
  if (!ours) return std::nullopt;
  lost_ = false;
  return std::exchange(held_, std::nullopt);
}

std::optional<SyncLatch::Levels> SyncLatch::Check(TimePoint now) {
  MutexLock lock(mutex_);
  // lost_ makes this act once per loss; only the next sync packet or a new stream clears it.
  if (!held_ || lost_ || now - waitingSince_ < lossAfter_) return std::nullopt;
  lost_ = true;
  if (!force_) return std::nullopt;
  ++fallbacks_;
  return std::exchange(held_, std::nullopt);
}

SyncState SyncLatch::State() const {
  MutexLock lock(mutex_);
  SyncState state;
  state.address = address_;
  state.synchronized = address_ != 0 && !lost_;
  state.held = address_ != 0 && lost_ && !force_;
  state.fallbacks = fallbacks_;
  return state;
}

}  // namespace kepdmx33
