/*
 * Collects the packets caused on the thread that opened a tick, then sends them together. Begin
 * records that owner. Send copies the packets' bytes into one buffer and adds a Waiting entry for
 * each destination. End or Flush sends them with one SendBatch per sender, in arrival order, and
 * adds each result to its output's Counts. Packets from other threads leave at once through
 * SendNow, after any that still wait for the same Counts. The batch mutex stays held across the
 * system calls.
 */
#include "net/tick_batch.h"

#include <algorithm>

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

namespace {

void Count(bool sent, TickBatch::Counts& counts) {
  (sent ? counts.sent : counts.refused).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void TickBatch::Begin() {
  MutexLock lock(mutex_);
  // While any thread owns the tick, a second Begin leaves owner_ unchanged.
  if (!owner_) owner_ = std::this_thread::get_id();
}

void TickBatch::End() {
  MutexLock lock(mutex_);
  // End from a thread that does not own the tick leaves the waiting packets in place.
  if (owner_ != std::this_thread::get_id()) return;
  owner_.reset();
  FlushLocked();
}

void TickBatch::Flush() {
  MutexLock lock(mutex_);
  FlushLocked();
}

bool TickBatch::OpenOnThisThread() {
  MutexLock lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

void TickBatch::Send(kepdmx::sync::Mutex& sendLock, DatagramSender& sender,
                     std::span<const Packet> packets, Counts& counts) {
  sendLock.AssertHeld();
  if (packets.empty()) return;
  {
    MutexLock lock(mutex_);
    if (owner_ == std::this_thread::get_id()) {
      for (const Packet& packet : packets) {
        // The entry stores an offset, not a pointer, because later inserts may reallocate bytes_.
        const std::size_t offset = bytes_.size();
        bytes_.insert(bytes_.end(), packet.bytes.begin(), packet.bytes.end());
        for (const Endpoint& to : packet.to) {
          waiting_.push_back({&sender, &counts, offset, packet.bytes.size(), to});
        }
      }
      return;
    }
    // The Counts address identifies the output.
    if (std::ranges::any_of(waiting_, [&](const Waiting& w) { return w.counts == &counts; })) {
      FlushLocked();
    }
  }
  // None of this output's packets waits now, and none can come to wait before
  // these leave: the caller holds the output's send lock.
  SendNow(sender, packets, counts);
}

void TickBatch::SendNow(DatagramSender& sender, std::span<const Packet> packets, Counts& counts) {
  for (const Packet& packet : packets) {
    for (const Endpoint& to : packet.to) Count(sender.SendTo(packet.bytes, to), counts);
  }
}

void TickBatch::FlushLocked() {
  // One SendBatch per sender, each with its datagrams in the order they came.
  for (std::size_t first = 0; first < waiting_.size(); ++first) {
    DatagramSender* const sender = waiting_[first].sender;
    // Entries sent in an earlier pass are nulled, so each sender gets one call: waiting A,B,A,C
    // sends entries 0 and 2, then 1, then 3.
    if (sender == nullptr) continue;
    datagrams_.clear();
    for (std::size_t i = first; i < waiting_.size(); ++i) {
      const Waiting& w = waiting_[i];
      if (w.sender != sender) continue;
      datagrams_.push_back({std::span(bytes_).subspan(w.offset, w.size), w.to});
    }
    sender->SendBatch(datagrams_);
    std::size_t next = 0;
    for (std::size_t i = first; i < waiting_.size(); ++i) {
      Waiting& w = waiting_[i];
      if (w.sender != sender) continue;
      // datagrams_ follows the same order as the matching entries, so next pairs each result with
      // its entry.
      Count(datagrams_[next++].sent, *w.counts);
      w.sender = nullptr;
    }
  }
  waiting_.clear();
  bytes_.clear();
}

}  // namespace kepdmx33
