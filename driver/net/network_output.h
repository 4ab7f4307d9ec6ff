// A card universe's frames on the network: each frame the universe transmits
// becomes one E1.31 data packet and/or one ArtDmx packet per destination, with
// the protocol's sequence numbers, at most `rate` frames per second.
//
// The rate cap, with room for a sender's jitter: each frame sent sets when the
// next one is due, one period (1/rate) after it or after the one before was
// due, whichever is later. A frame may leave up to half a period before it is
// due; one that comes sooner is held, and a newer one replaces it. The held
// frame goes out when it may (through Poll), so the latest levels always leave
// within a period. A refresh that runs a little slower than the cap (a tick of
// 23 ms against 44 per second) thus sends every frame at once, however its
// ticks wobble; over any span the output sends at most 1.5 frames more than
// the rate allows, and none more in the long run. This also keeps a card in
// hardware repeat with short frames (hundreds per second) at the cap.
//
// The end of a stream: when the card's processor has not run for 2.5 s (held
// in reset or stopped, and not restarted in between, with no frame in that
// time), or when the output closes (the library unloads), the E1.31 stream ends
// with three packets that carry the stream-terminated option and the last
// levels; a frame the cap still holds leaves before them. A single card is
// stopped and restarted by every refresh tick of the control, and a dual card
// is held in reset between uses; neither ends a stream as long as it is
// restarted within 2.5 s. A frame after an end starts the stream again.
// Art-Net has no such packets.
//
// Synchronization: with a sync universe (OutputConfig::sync) every E1.31 data
// packet names it, with the Force_Synchronization option when force_sync says
// so; the output marks each data packet and ArtDmx it hands on in its sync
// groups (sync_group.h), which send the sync packets that follow them.
//
// Threads: frames come from the host's thread (a start or trigger) and from
// the card's worker (hardware repeat), held frames and stream ends from the
// bridge's pacer, the final end from whoever closes the output. All of them go
// through one send path: a packet gets its sequence number and is handed on
// under the same lock, so packets reach the wire in the order of their numbers
// and nothing passes the stream-terminated packets. Handed on means sent, or,
// on a thread inside a refresh tick, left waiting in the bridge's tick batch
// (tick_batch.h), which sends them before any later packet of this output and
// at the latest when the output closes. Close waits for a packet in flight;
// after it returns the output touches neither its sender, its batch nor its
// clock, which may then go away.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card/frame.h"
#include "card/frame_sink.h"
#include "config/rig_config.h"
#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"
#include "net/sync_group.h"
#include "net/tick_batch.h"
#include "net/udp_socket.h"
#include "protocol/artnet_packet.h"
#include "protocol/cid.h"
#include "protocol/e131_packet.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kStreamEndAfter{2500};

// The UDP ports of the two protocols. Tests on a shared machine move them so
// that their sockets meet nobody else's.
struct NetPorts {
  std::uint16_t e131 = kE131Port;
  std::uint16_t artnet = kArtNetPort;
};

// What every E1.31 packet of this library names as its source.
struct SourceIdentity {
  Cid cid{};
  std::string name = "kepdmx";
};

// Where an output's E1.31 packets go: its unicast hosts (IPv4, then IPv6),
// else its universe's group (the IPv6 one with ipv6); none without E1.31. And where its ArtDmx
// packets go: its nodes, and its directed broadcast address (once the bridge has filled it in).
std::vector<Endpoint> E131Destinations(const OutputConfig& config, NetPorts ports = {});
std::vector<Endpoint> ArtNetDestinations(const OutputConfig& config, NetPorts ports = {});

struct OutputStats {
  std::optional<std::uint16_t> e131;    // the E1.31 universe it is sent as
  std::optional<std::uint16_t> artnet;  // the Art-Net port-address
  std::string destinations;          // "E1.31 7 -> 239.255.0.7:5568; Art-Net 1 -> 127.0.0.1:6454"
  std::uint64_t framesSent = 0;      // frames that went out (each as one packet per destination)
  std::uint64_t packetsSent = 0;     // datagrams the system took
  std::uint64_t sendErrors = 0;      // datagrams it refused
  std::uint64_t framesReplaced = 0;  // frames the rate cap held and a newer frame replaced
  std::uint64_t streamEnds = 0;      // E1.31 streams ended with terminated packets
  bool streaming = false;            // an E1.31 stream is going and has not ended
  std::optional<std::uint16_t> syncUniverse;  // the E1.31 sync universe its packets name
  std::uint64_t syncPacketsSent = 0;  // sync packets sent to that universe (by all its outputs)
};

// The groups whose sync packets follow an output's data (sync_group.h): that
// of its E1.31 sync universe, and the ArtSync one. Null: none.
struct OutputSyncGroups {
  SyncGroup* e131 = nullptr;
  SyncGroup* artnet = nullptr;
};

// Where the sync packets of an output's E1.31 sync universe go: the universe's
// group (IPv4 or IPv6, as its data) when the output sends by multicast, else
// its hosts; none without sync.
std::vector<Endpoint> E131SyncDestinations(const OutputConfig& config, NetPorts ports = {});

class NetworkOutput final : public FrameSink {
 public:
  using TimePoint = NetClock::TimePoint;

  // wakeup is called (without any lock held) when a frame is held, so that
  // whoever calls Poll looks again before the time it was last told. With a
  // batch, the packets of a thread whose tick is open wait there; without one
  // every packet leaves at once. The output joins the sync groups (which
  // outlive it) and marks its data packets there; when they leave at once it
  // also calls wakeup, so that the pacer sends their sync packet.
  NetworkOutput(const OutputConfig& config, const SourceIdentity& source, DatagramSender& sender,
                const NetClock& clock, std::function<void()> wakeup = {}, NetPorts ports = {},
                TickBatch* batch = nullptr, OutputSyncGroups sync = {});

  // Sends the frame now, or holds it under the rate cap. A frame of another
  // start code than 0 goes out as E1.31 only: ArtDmx carries levels only.
  void OnFrame(const Frame& frame) override;
  // A round's frames sent at once share one sync packet, which the pacer sends
  // after the round (woken here).
  void OnRoundBegin() override;
  void OnRoundEnd() override;

  // Sends a held frame whose time has come, and ends the stream when the card
  // (cardRunning: its processor runs now) has stopped for good. Returns when
  // it wants to be called again for a held frame; nullopt when only for the
  // stream's end, which a call every 100 ms or so finds in time.
  std::optional<TimePoint> Poll(bool cardRunning);

  // Sends a frame the cap holds, ends an E1.31 stream that is going, with its
  // three packets, and sends what waits in the batch; takes no more frames
  // after. Returns when no packet of
  // this output is on its way or waiting, so that the sender, the batch and the
  // clock may go. Called when the library unloads.
  void Close();

  OutputStats Stats() const;
  const OutputConfig& config() const { return config_; }
  const std::vector<Endpoint>& e131To() const { return e131To_; }
  const std::vector<Endpoint>& artnetTo() const { return artnetTo_; }

 private:
  struct Packet {
    std::array<std::uint8_t, kE131MaxPacketSize> bytes;
    std::size_t size = 0;
    const std::vector<Endpoint>* to = nullptr;
  };
  struct Outgoing {
    // A frame (E1.31 and ArtDmx) and the three packets that end its stream.
    std::array<Packet, 5> packets;
    int count = 0;
  };

  // Whether a frame may leave at now under the rate cap.
  bool MayLeaveLocked(TimePoint now) const REQUIRES(mutex_);
  // sendMutex_ is the send path: held from a packet's sequence number until
  // it has left or waits in the batch (whose lock comes after it). mutex_
  // guards what Stats reads, and is never held while a packet leaves.
  void BuildLocked(const Frame& frame, TimePoint now, Outgoing& out) REQUIRES(sendMutex_, mutex_);
  void BuildEndLocked(Outgoing& out) REQUIRES(sendMutex_, mutex_);
  // One E1.31 data packet of the stream, with its next sequence number.
  void AddE131Locked(std::uint8_t startCode, std::span<const std::uint8_t> slots,
                     std::uint8_t options, Outgoing& out) REQUIRES(sendMutex_, mutex_);
  void Deliver(const Outgoing& out) REQUIRES(sendMutex_);
  // Marks the data packets of out in the sync groups, once they are handed on.
  void MarkSync(const Outgoing& out) REQUIRES(sendMutex_);

  const OutputConfig config_;
  const SourceIdentity source_;
  DatagramSender& sender_;
  const NetClock& clock_;
  const std::function<void()> wakeup_;
  TickBatch* const batch_;
  const NetClock::TimePoint::duration period_;  // 1/rate
  const std::vector<Endpoint> e131To_;
  const std::vector<Endpoint> artnetTo_;
  std::string destinations_;
  const OutputSyncGroups sync_;
  int e131SyncMember_ = -1;  // set by the constructor: its numbers in the groups
  int artnetSyncMember_ = -1;

  // Also before the batch's lock: TickBatch::Send is called holding it.
  kepdmx::sync::Mutex sendMutex_ ACQUIRED_BEFORE(mutex_);
  bool closed_ GUARDED_BY(sendMutex_) = false;
  int rounds_ GUARDED_BY(sendMutex_) = 0;  // rounds open in the sync groups
  std::uint8_t e131Sequence_ GUARDED_BY(sendMutex_) = 0;
  // 1..255 once sending; 0 would mean "not used"
  std::uint8_t artnetSequence_ GUARDED_BY(sendMutex_) = 0;

  mutable kepdmx::sync::Mutex mutex_;
  // When the next frame is due at the cap; nullopt before the first.
  std::optional<TimePoint> due_ GUARDED_BY(mutex_);
  TimePoint lastAlive_ GUARDED_BY(mutex_) = {};
  std::optional<Frame> held_ GUARDED_BY(mutex_);
  std::optional<Frame> last_ GUARDED_BY(mutex_);  // the last frame sent, for the end of the stream
  bool streaming_ GUARDED_BY(mutex_) = false;
  std::uint64_t framesSent_ GUARDED_BY(mutex_) = 0;
  std::uint64_t framesReplaced_ GUARDED_BY(mutex_) = 0;
  std::uint64_t streamEnds_ GUARDED_BY(mutex_) = 0;
  TickBatch::Counts counts_;  // datagrams sent and refused, counted as they leave
};

}  // namespace kepdmx33
