// When the levels an input takes reach its card: at once, or, for a source
// whose data packets name a synchronization universe, when that universe's
// sync packet comes. UniverseInput asks it at the point where it writes levels.
//
// - Data naming no sync universe (address 0) goes to the card at once.
// - Data naming one is held; newer data replaces what is held. A sync packet
//   for that address from the same source (its CID; the sequence rule counts
//   per source, over its sync packets) releases what is held, in one step.
// - When held data has waited kSyncLossAfter without such a sync packet,
//   synchronization is lost: data with the Force_Synchronization option is
//   then applied at once (a fallback, counted), the held levels first; data
//   without it stays held, the card keeping what it has. The next sync packet
//   restores synchronization.
// The same holds for ArtSync with a key for the controller, address 1 and its
// own loss time.
//
// Thread-safe: the input's receiving thread calls in, Stats reads from
// anywhere. The caller writes returned levels to the card itself, holding none
// of this latch's locks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kSyncLossAfter{2500};

struct SyncState {
  std::uint16_t address = 0;    // the sync universe the data names; 0: none
  bool synchronized = false;    // levels wait for its sync packets now
  bool held = false;            // sync lost; levels held until it comes again
  std::uint64_t fallbacks = 0;  // times sync was lost and levels went to the card at once
};

// Levels that waited, as the card takes them.
struct SyncLevels {
  std::array<std::uint8_t, 512> slots{};
  std::size_t count = 0;
  std::span<const std::uint8_t> view() const { return std::span(slots).first(count); }
};

class SyncLatch {
 public:
  using TimePoint = NetClock::TimePoint;
  using Key = std::array<std::uint8_t, 16>;  // a CID, or a controller's address
  using Levels = SyncLevels;

  explicit SyncLatch(std::chrono::milliseconds lossAfter = kSyncLossAfter);

  // Levels of the source in charge; true: they go to the card now, else they
  // are held. At most 512 slots are kept.
  bool OnData(const Key& source, std::uint16_t syncAddress, bool forceSync,
              std::span<const std::uint8_t> slots, TimePoint now) EXCLUDES(mutex_);
  // A sync packet (sequence: E1.31 only). Returns what it releases, to go to
  // the card now; nullopt when nothing waited. related: the packet is for the
  // address the data names and from its source (counted or not).
  std::optional<Levels> OnSync(const Key& source, std::uint16_t syncAddress,
                               std::optional<std::uint8_t> sequence, TimePoint now,
                               bool* related = nullptr) EXCLUDES(mutex_);
  // Loses synchronization when held data has waited too long; returns the held
  // levels when they now go to the card (Force_Synchronization).
  std::optional<Levels> Check(TimePoint now) EXCLUDES(mutex_);

  SyncState State() const EXCLUDES(mutex_);

 private:
  static constexpr std::size_t kSequencesKept = 64;

  const std::chrono::milliseconds lossAfter_;
  mutable kepdmx::sync::Mutex mutex_;
  Key source_ GUARDED_BY(mutex_){};
  std::uint16_t address_ GUARDED_BY(mutex_) = 0;
  bool force_ GUARDED_BY(mutex_) = false;
  bool lost_ GUARDED_BY(mutex_) = false;
  std::optional<Levels> held_ GUARDED_BY(mutex_);
  TimePoint waitingSince_ GUARDED_BY(mutex_){};  // when held_ began to wait
  std::uint64_t fallbacks_ GUARDED_BY(mutex_) = 0;
  // The last sync sequence counted per source, newest last.
  std::vector<std::pair<Key, std::uint8_t>> sequences_ GUARDED_BY(mutex_);
};

}  // namespace kepdmx33
