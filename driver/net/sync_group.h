// The synchronization packets that follow the data of the outputs that share
// one: an E1.31 sync universe, or ArtSync. Each output of the group marks the
// data packets it hands on; SendPending then sends one sync packet to the
// destinations of the outputs that marked since the last one, with the group's
// own sequence number (E1.31), and clears the marks.
//
// When the sync packet goes, so that it follows the data it is for:
// - A refresh tick: the outputs' packets wait in the tick batch; the bridge
//   calls SendPending(true) on the tick's thread before the batch's End, so
//   the sync packet waits after them and leaves in the same system call, after
//   them on each socket.
// - Data sent at once, outside the tick (frames the rate cap held and the
//   pacer sends, a card in hardware repeat on its worker): the output wakes
//   the pacer, which calls SendPending(false) after its round; that sends a
//   sync packet for such data only, never for data that still waits in a tick
//   (it would pass it).
// E1.31 destinations: the sync universe's group for an output sent by
// multicast, the output's hosts for one sent by unicast. ArtSync: the output's
// nodes.
//
// Locks: an output calls Mark holding its send lock; the group's lock comes
// after it and before the batch's, which SendPending takes inside.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kepdmx_sync/mutex.h"
#include "net/tick_batch.h"
#include "net/udp_socket.h"
#include "protocol/cid.h"
#include "protocol/e131_sync.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

class SyncGroup {
 public:
  // An E1.31 sync universe, with the source's CID; nullopt: ArtSync. With a
  // batch, packets of a thread whose tick is open wait there.
  SyncGroup(std::optional<std::uint16_t> universe, const Cid& cid, DatagramSender& sender,
            TickBatch* batch = nullptr);
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;

  // An output of the group, with the destinations its sync packets go to;
  // returns its number for Mark. Before any Mark.
  int AddMember(const std::vector<Endpoint>& to) EXCLUDES(mutex_);
  // The member handed on data packets: waiting in the tick batch (inTick) or
  // sent at once.
  void Mark(int member, bool inTick) EXCLUDES(mutex_);
  // Sends one sync packet for the marked members and clears their marks:
  // tickEnd, on the thread whose tick is open, for all of them; else for those
  // whose data went at once. Returns whether a packet went (or waits).
  bool SendPending(bool tickEnd) EXCLUDES(mutex_);
  // A card's round of frames (frame_sink.h) is open on some thread: data sent
  // at once waits for its sync packet until every open round has ended, so
  // that one sync packet follows the frames of a round (both universes of a
  // dual card), not each of them.
  void BeginRound() EXCLUDES(mutex_);
  // Returns whether data sent at once now waits for its sync packet.
  bool EndRound() EXCLUDES(mutex_);

  std::optional<std::uint16_t> universe() const { return universe_; }
  // Sync packets sent: one per SendPending that sent, whatever the number of
  // destinations.
  std::uint64_t PacketsSent() const { return packets_.load(std::memory_order_relaxed); }
  // The datagrams of those packets that the system took and refused.
  const TickBatch::Counts& counts() const { return counts_; }

 private:
  struct Member {
    std::vector<Endpoint> to;
    bool inTick = false;  // data of the open tick waits in the batch
    bool now = false;     // data went at once
  };

  const std::optional<std::uint16_t> universe_;
  const Cid cid_;
  DatagramSender& sender_;
  TickBatch* const batch_;

  kepdmx::sync::Mutex mutex_;
  std::vector<Member> members_ GUARDED_BY(mutex_);
  std::uint8_t sequence_ GUARDED_BY(mutex_) = 0;
  int rounds_ GUARDED_BY(mutex_) = 0;            // open rounds of frames
  std::vector<Endpoint> to_ GUARDED_BY(mutex_);  // of the packet being sent
  std::array<std::uint8_t, kE131SyncSize> bytes_ GUARDED_BY(mutex_){};
  // Read by Stats on another thread; counted under mutex_ and only added to.
  std::atomic<std::uint64_t> packets_{0};
  TickBatch::Counts counts_;
};

}  // namespace kepdmx33
