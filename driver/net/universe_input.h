// Levels for one card universe from one E1.31 universe or Art-Net
// port-address: which packets count, which source is in charge, when a source
// is lost. Time comes in with each call, so tests move it by hand.
//
// The rules, per packet that is already well-formed and for this universe:
// - When the input names its senders (sources), a packet from any other
//   address is dropped. Without them, a sender counts when it stands on one of
//   the local networks the input was given (those of the interface it listens
//   on), or anywhere when the configuration says accept = "any".
// - E1.31: preview packets and packets with a start code other than 0 carry no
//   levels for the card and are dropped; a packet whose sequence number is not
//   newer than its source's last one (by the sequence rule, e131_packet.h) is
//   dropped; a packet with the stream-terminated option ends its source at once.
// - A source is a CID (E1.31) or a sender address (Art-Net, priority 100). At
//   most maxSources (8 unless configured) are kept. A new source when the table
//   is full takes the place of the lowest priority source held (of those, the
//   one heard longest ago) if its own priority is higher; otherwise its packet
//   is dropped. So quiet low-priority senders never lock out a higher one.
// - The source with the highest priority is in charge; among equals the one in
//   charge stays, else the earliest. Only its levels reach the card, the slots
//   beyond a packet's count as 0.
// - Its levels reach the card through the sync latch (sync_latch.h): at once,
//   or, when the source's E1.31 data names a sync universe or its ArtSync came
//   within kArtSyncLossAfter, when the next sync packet or ArtSync comes.
// - A source silent for kSourceLossAfter is lost. When no source is left, the
//   card keeps the last levels and the input reports itself lost until a
//   source speaks again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card/virtual_card.h"
#include "config/rig_config.h"
#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"
#include "net/sync_latch.h"
#include "protocol/artnet_packet.h"
#include "protocol/e131_packet.h"
#include "protocol/e131_sync.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kSourceLossAfter{2500};
inline constexpr std::chrono::milliseconds kArtSyncLossAfter{4000};
// The sync address that stands for ArtSync in the latch and the figures.
inline constexpr std::uint16_t kArtSyncAddress = 1;

struct InputStats {
  NetProtocol protocol = NetProtocol::kE131;
  std::uint16_t netUniverse = 0;
  std::uint64_t packetsReceived = 0;  // packets the rules took (levels from the one in charge)
  std::uint64_t packetsDropped = 0;   // packets for this universe the rules refused
  std::uint64_t sourcesLost = 0;      // sources silent for 2.5 s, or that ended their stream
  int activeSources = 0;
  bool lost = false;   // every source is gone; the card holds the last levels
  std::string source;  // the source in charge, "name (address)"; empty when none
  // Synchronization of its levels (sync_latch.h).
  std::uint16_t syncUniverse = 0;   // the sync universe the source's data names; 0: none
  bool synchronized = false;        // levels wait for its sync packets now
  bool syncHeld = false;            // sync lost; levels held until it comes again
  std::uint64_t syncFallbacks = 0;  // sync lost and levels applied at once since
};

class UniverseInput {
 public:
  using TimePoint = NetClock::TimePoint;

  // The card must outlive the input. localNetworks: where senders count when
  // the configuration names none and accepts only local ones. Throws
  // std::out_of_range when the card has no universe config.universe.
  UniverseInput(const InputConfig& config, VirtualCard& card,
                std::vector<Ipv4Network> localNetworks = {});

  // A well-formed packet for this universe (the caller parsed and matched it).
  void OnE131(const E131Data& packet, Ipv4Address from, TimePoint now);
  void OnArtDmx(const ArtDmx& packet, Ipv4Address from, TimePoint now);
  // A well-formed sync packet; true when it is for the sync universe the
  // input's data names.
  bool OnE131Sync(const E131Sync& packet, Ipv4Address from, TimePoint now);
  // An ArtSync; true when it comes from the sender in charge. From then on
  // that sender's ArtDmx wait for its next ArtSync, until none has come for
  // kArtSyncLossAfter.
  bool OnArtSync(Ipv4Address from, TimePoint now);
  // Loses the sources that have been silent for kSourceLossAfter, and
  // synchronization that has not come for kSyncLossAfter.
  void CheckSources(TimePoint now);

  // Whether packets from this address may count (sources, accept).
  bool Accepts(Ipv4Address from) const;

  InputStats Stats() const;
  // A source is in charge.
  bool Receiving() const;
  const InputConfig& config() const { return config_; }

 private:
  using SourceKey = std::array<std::uint8_t, 16>;  // CID, or the address for Art-Net
  struct Source {
    SourceKey key{};
    Ipv4Address address;
    std::string name;
    int priority = 0;
    bool hasSequence = false;
    std::uint8_t sequence = 0;
    TimePoint lastHeard{};
    std::uint64_t order = 0;  // when it was first heard, for ties
  };
  struct Heard {
    SourceKey key;
    Ipv4Address from;
    std::string_view name;
    int priority;
    std::optional<std::uint8_t> sequence;  // E1.31 only
    bool terminated;
    std::span<const std::uint8_t> slots;
    std::uint16_t syncAddress = 0;  // E1.31: the sync universe the packet names
    bool forceSync = false;
  };

  void Take(const Heard& heard, TimePoint now);
  void Drop();
  // A place in the table for a new source of this priority; false when the
  // table is full of sources at or above it.
  bool MakeRoomLocked(int priority) REQUIRES(mutex_);
  void ChooseLocked() REQUIRES(mutex_);
  void LoseLocked(std::vector<Source>::iterator source) REQUIRES(mutex_);

  const InputConfig config_;
  VirtualCard& card_;
  const std::vector<Ipv4Network> localNetworks_;
  SyncLatch latch_;  // when taken levels reach the card

  mutable kepdmx::sync::Mutex mutex_;
  std::vector<Source> sources_ GUARDED_BY(mutex_);
  std::optional<SourceKey> current_ GUARDED_BY(mutex_);
  std::uint64_t nextOrder_ GUARDED_BY(mutex_) = 0;
  bool lost_ GUARDED_BY(mutex_) = false;
  InputStats counts_ GUARDED_BY(mutex_);
  // The sender whose ArtSync came last, and when.
  std::optional<SourceKey> artSyncFrom_ GUARDED_BY(mutex_);
  TimePoint lastArtSync_ GUARDED_BY(mutex_){};
};

}  // namespace kepdmx33
