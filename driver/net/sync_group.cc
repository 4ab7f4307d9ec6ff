/*
 * Outputs register as members, then mark the data they hand on. BeginRound and EndRound count open
 * rounds, and while any is open, data sent at once waits. SendPending, all under mutex_, gathers
 * the destinations of the due members without repeats, builds one sync packet and sends it through
 * the batch or at once.
 */
#include "net/sync_group.h"

#include <algorithm>

#include "protocol/artnet_packet.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

SyncGroup::SyncGroup(std::optional<std::uint16_t> universe, const Cid& cid, DatagramSender& sender,
                     TickBatch* batch)
    : universe_(universe), cid_(cid), sender_(sender), batch_(batch) {}

int SyncGroup::AddMember(const std::vector<Endpoint>& to) {
  MutexLock lock(mutex_);
  members_.push_back({to});
  // Numbers are positions: the third member added gets 2.
  return static_cast<int>(members_.size()) - 1;
}

void SyncGroup::Mark(int member, bool inTick) {
  MutexLock lock(mutex_);
  Member& marked = members_.at(static_cast<std::size_t>(member));
  (inTick ? marked.inTick : marked.now) = true;
}

void SyncGroup::BeginRound() {
  MutexLock lock(mutex_);
  ++rounds_;
}

bool SyncGroup::EndRound() {
  MutexLock lock(mutex_);
  // Never drops below zero, even for an EndRound without a matching BeginRound.
  if (rounds_ > 0) --rounds_;
  return rounds_ == 0 && std::ranges::any_of(members_, [](const Member& m) { return m.now; });
}

bool SyncGroup::SendPending(bool tickEnd) {
  MutexLock lock(mutex_);
  to_.clear();
  for (Member& member : members_) {
    const bool now = member.now && rounds_ == 0;
    const bool due = now || (tickEnd && member.inTick);
    if (!due) continue;
    if (now) member.now = false;
    if (tickEnd) member.inTick = false;
    for (const Endpoint& to : member.to) {
      // An endpoint shared by several members receives the packet once.
      if (std::ranges::find(to_, to) == to_.end()) to_.push_back(to);
    }
  }
  if (to_.empty()) return false;
  std::size_t size = 0;
  if (universe_) {
    // The uint8_t sequence wraps from 255 to 0; ArtSync has no sequence.
    size = BuildE131Sync({cid_, sequence_++, *universe_}, bytes_);
  } else {
    size = BuildArtSync(bytes_);
  }
  const TickBatch::Packet packet{std::span<const std::uint8_t>(bytes_).first(size), to_};
  if (batch_) {
    batch_->Send(mutex_, sender_, std::span(&packet, 1), counts_);
  } else {
    TickBatch::SendNow(sender_, std::span(&packet, 1), counts_);
  }
  packets_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace kepdmx33
