// The packets of one refresh tick, sent together. Between Begin and End on one
// thread, the outputs hand the packets that thread causes to the batch instead
// of the system; End sends them with one SendBatch per sender, so a tick that
// refreshes many universes costs one system call per socket rather than one per
// packet. Packets of every other thread leave at once, as without a batch.
//
// Order: an output numbers its packets and hands them to Send under its send
// lock, so its packets reach Send in the order of their numbers. A packet
// another thread sends on an output whose packets still wait here must not pass
// them: Send sends what waits first. The batch keeps its lock while its
// datagrams are in the system call, so no thread finds an output's packets gone
// from the batch before they have left. An output that closes sends what waits
// (Flush), so that none of its packets stays behind.
//
// One tick at a time: while one thread's tick is open, Begin on another thread
// changes nothing, and that thread's packets leave at once. The batch belongs
// to the bridge, not to the thread, so a packet never waits on a thread that
// has gone; a thread that begins a tick ends it.
//
// Locks: an output's send lock comes before the batch's, never the reverse:
// Send requires the caller to hold the one and not the other, and while the
// batch holds its lock it calls only the senders, which take no lock of an
// output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "kepdmx_sync/mutex.h"
#include "net/udp_socket.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

class TickBatch {
 public:
  // One output's datagrams, counted as they leave; the batch also knows the
  // output by it. Each counter stands alone and is only added to and read, so
  // relaxed atomics suffice: the batch counts on the thread that sends, Stats
  // reads on another.
  struct Counts {
    std::atomic<std::uint64_t> sent{0};     // datagrams the system took
    std::atomic<std::uint64_t> refused{0};  // datagrams it refused
  };

  // One packet of an output and the destinations it goes to.
  struct Packet {
    std::span<const std::uint8_t> bytes;
    std::span<const Endpoint> to;
  };

  TickBatch() = default;
  TickBatch(const TickBatch&) = delete;
  TickBatch& operator=(const TickBatch&) = delete;

  // The calling thread's packets wait from now on, unless another thread's
  // tick is open. Again on the same thread: nothing changes.
  void Begin() EXCLUDES(mutex_);
  // Sends what waits, when the calling thread began the tick; else nothing.
  void End() EXCLUDES(mutex_);
  // Sends what waits, whoever calls.
  void Flush() EXCLUDES(mutex_);
  // Whether the calling thread's tick is open: its packets wait. Only that
  // thread ends it, so the answer holds until it does.
  bool OpenOnThisThread() EXCLUDES(mutex_);

  // An output's packets, in order, under the output's send lock (which keeps
  // any other of its packets from reaching the batch meanwhile): they wait when
  // the calling thread's tick is open; otherwise they leave now, after the
  // packets of the output that still wait.
  void Send(kepdmx::sync::Mutex& sendLock, DatagramSender& sender, std::span<const Packet> packets,
            Counts& counts) REQUIRES(sendLock) EXCLUDES(mutex_);

  // Sends packets at once, one datagram per destination, without a batch.
  static void SendNow(DatagramSender& sender, std::span<const Packet> packets, Counts& counts);

 private:
  // One datagram that waits: bytes_[offset, offset + size) to its destination.
  struct Waiting {
    DatagramSender* sender;  // nullptr once sent
    Counts* counts;
    std::size_t offset;
    std::size_t size;
    Endpoint to;
  };

  void FlushLocked() REQUIRES(mutex_);

  kepdmx::sync::Mutex mutex_;
  std::optional<std::thread::id> owner_ GUARDED_BY(mutex_);  // the thread whose tick is open
  std::vector<Waiting> waiting_ GUARDED_BY(mutex_);
  std::vector<std::uint8_t> bytes_ GUARDED_BY(mutex_);  // the waiting packets, one after another
  std::vector<BatchDatagram> datagrams_ GUARDED_BY(mutex_);  // one sender's, while they leave
};

}  // namespace kepdmx33
