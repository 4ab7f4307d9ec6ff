// Levels for one card universe from one E1.31 universe or Art-Net
// port-address: which packets count, which sources are merged into the
// card's levels, when a source is lost. Time comes in with each call, so tests
// move it by hand.
//
// The rules, per packet that is already well-formed and for this universe:
// - When the input names its senders (sources), a packet from any other
//   address is dropped. Without them, a sender counts when it stands on one of
//   the local networks the input was given (those of the interface it listens
//   on), or anywhere when the configuration says accept = "any".
// - E1.31: preview packets, and packets with a start code other than 0
//   (levels) or 0xDD (per-slot priorities), are dropped; a packet whose
//   sequence number is not newer than its source's last one (by the sequence
//   rule, e131_packet.h; one count per source for both start codes) is
//   dropped; a packet with the stream-terminated option ends its source at
//   once.
// - Art-Net: sequence 0 turns the check off for that packet; so does a last
//   sequence of 0 from the source. Otherwise, with d = (sequence - last) taken
//   modulo 256 as a signed byte, d in 1..127 is newer and counts, d in -19..0
//   (a repeat or a late packet) is dropped, d in -128..-20 is a source that
//   started again and counts. The wrap 255 -> 1 is newer.
// - A source is a CID (E1.31) or a sender address (Art-Net, priority 100). At
//   most maxSources (8 unless configured) are kept; an Art-Net input merges
//   at most two, and drops the packets of a third while two are held. A new
//   source when the table is full takes the place of the lowest priority
//   source held (of those, the one heard longest ago) if its own priority is
//   higher; otherwise its packet is dropped. So quiet low-priority senders
//   never lock out a higher one.
// - Every source keeps its latest levels, and an E1.31 source its latest
//   per-slot priorities (start code 0xDD: 0 = the source does not drive the
//   slot, 1..200; above 200 counts as 200). Per-slot priorities stand in for
//   the packet priority until none have come for kSourceLossAfter. The card's
//   levels are the merge of every source's (level_merge.h), by the input's
//   merge mode: E1.31 "htp" (the highest level among the sources of a slot's
//   highest priority) or "single" (the source in charge: the one of the
//   highest packet priority; among equals the one in charge stays, else the
//   earliest); Art-Net "htp" or "ltp" (the latest levels per slot). Slots
//   beyond a source's levels count as 0 for it. Each packet taken, and each
//   source leaving, merges again and writes the card.
// - The merged levels reach the card through the sync latch (sync_latch.h):
//   at once, or, when the E1.31 data of the source heard names a sync
//   universe or its ArtSync came within kArtSyncLossAfter, when the next sync
//   packet or ArtSync comes.
// - An E1.31 source silent for kSourceLossAfter is lost. An Art-Net source
//   silent for kSourceLossAfter is lost when no other source has been heard
//   in that time; while another one has, it stays in the merge with its last
//   levels until kArtNetMergeTimeout. When no source with levels is left, the
//   card keeps the last levels and the input reports itself lost until a
//   source sends levels again.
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
#include "net/level_merge.h"
#include "net/sync_latch.h"
#include "protocol/artnet_packet.h"
#include "protocol/e131_packet.h"
#include "protocol/e131_sync.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kSourceLossAfter{2500};
inline constexpr std::chrono::seconds kArtNetMergeTimeout{10};
// Sources an Art-Net input merges at most.
inline constexpr int kArtNetMergeSources = 2;
// The start code of E1.31 packets that carry per-slot priorities.
inline constexpr std::uint8_t kSlotPriorityStartCode = 0xDD;
inline constexpr std::chrono::milliseconds kArtSyncLossAfter{4000};
// The sync address that stands for ArtSync in the latch and the figures.
inline constexpr std::uint16_t kArtSyncAddress = 1;

struct InputStats {
  NetProtocol protocol = NetProtocol::kE131;
  std::uint16_t netUniverse = 0;
  std::uint64_t packetsReceived = 0;  // packets the rules took (levels, per-slot priorities)
  std::uint64_t packetsDropped = 0;   // packets for this universe the rules refused
  std::uint64_t sourcesLost = 0;      // sources silent for 2.5 s, or that ended their stream
  int activeSources = 0;
  bool lost = false;   // every source is gone; the card holds the last levels
  std::string source;  // the source in charge, "name (address)"; empty when none
  int merging = 0;     // sources whose levels make up the card's now
  MergeMode mergeMode = MergeMode::kHtp;
  bool slotPriorities = false;  // a source's per-slot priorities stand in for its priority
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
  // Loses the sources that have been silent for too long, per-slot priorities
  // that stopped coming, and synchronization that has not come for
  // kSyncLossAfter.
  void CheckSources(TimePoint now);

  // Whether packets from this address may count (sources, accept).
  bool Accepts(Ipv4Address from) const;
  // An IPv6 sender (an ipv6 input names no sources): with accept = "any"
  // every one, else this machine's ::1 and link-local ones (fe80::/10).
  bool Accepts(const Ipv6Address& from) const;
  // A well-formed packet from either family.
  void OnE131(const E131Data& packet, const Endpoint& from, TimePoint now);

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
    // Its latest levels; none before its first level packet.
    bool hasLevels = false;
    std::uint16_t levelCount = 0;
    std::uint64_t levelsSerial = 0;  // when they came, for "ltp"
    std::array<std::uint8_t, kMergeSlots> levels{};
    // Its latest per-slot priorities, while they keep coming.
    bool slotPrioritiesInUse = false;
    TimePoint slotPrioritiesHeard{};
    std::uint16_t slotPriorityCount = 0;
    std::array<std::uint8_t, kMergeSlots> slotPriorities{};
    std::optional<Ipv6Address> address6 = std::nullopt;  // an IPv6 sender's, shown instead
  };
  struct Heard {
    SourceKey key;
    Ipv4Address from;
    std::string_view name;
    int priority;
    std::optional<std::uint8_t> sequence;  // none: no sequence rule
    bool artnet;                           // the Art-Net sequence rule
    bool terminated;
    bool slotPriorities;  // the slots are per-slot priorities
    std::span<const std::uint8_t> slots;
    std::uint16_t syncAddress = 0;  // E1.31: the sync universe the packet names
    bool forceSync = false;
    std::optional<Ipv6Address> from6 = std::nullopt;  // an IPv6 sender
  };

  // An E1.31 packet from an accepted sender: levels or per-slot priorities.
  void TakeE131(const E131Data& packet, Ipv4Address from, std::optional<Ipv6Address> from6,
                TimePoint now) EXCLUDES(applyMutex_, mutex_);
  void Take(const Heard& heard, TimePoint now) EXCLUDES(applyMutex_, mutex_);
  void Drop() EXCLUDES(mutex_);
  // A place in the table for a new source of this priority; false when the
  // table is full of sources at or above it.
  bool MakeRoomLocked(int priority) REQUIRES(mutex_);
  void ChooseLocked() REQUIRES(mutex_);
  void LoseLocked(std::vector<Source>::iterator source) REQUIRES(mutex_);
  // Merges the levels of the sources into merged_; false when no source has
  // levels (the card keeps its own).
  bool MergeLocked() REQUIRES(applyMutex_, mutex_);
  // The one place levels reach the card.
  void WriteCard() REQUIRES(applyMutex_);
  std::size_t TableLimit() const;

  const InputConfig config_;
  VirtualCard& card_;
  const std::vector<Ipv4Network> localNetworks_;
  SyncLatch latch_;  // when taken levels reach the card

  // Held while levels are merged and written to the card, so that they reach
  // it in the order they were merged; the card takes its own lock, the
  // figures below stay readable meanwhile.
  kepdmx::sync::Mutex applyMutex_ ACQUIRED_BEFORE(mutex_);
  std::array<std::uint8_t, kMergeSlots> merged_ GUARDED_BY(applyMutex_){};

  mutable kepdmx::sync::Mutex mutex_;
  std::vector<Source> sources_ GUARDED_BY(mutex_);  // in the order first heard
  std::optional<SourceKey> current_ GUARDED_BY(mutex_);
  std::uint64_t nextOrder_ GUARDED_BY(mutex_) = 0;
  std::uint64_t levelsSerial_ GUARDED_BY(mutex_) = 0;
  int merging_ GUARDED_BY(mutex_) = 0;
  bool lost_ GUARDED_BY(mutex_) = false;
  InputStats counts_ GUARDED_BY(mutex_);
  // The sender whose ArtSync came last, and when.
  std::optional<SourceKey> artSyncFrom_ GUARDED_BY(mutex_);
  TimePoint lastArtSync_ GUARDED_BY(mutex_){};
};

}  // namespace kepdmx33
