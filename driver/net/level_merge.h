// One universe of levels from the latest levels of several sources, slot by
// slot: a pure function, apart from the input's table of sources, which calls
// it after each change.
//
// For each slot, the sources that drive it compete: a source with per-slot
// priorities drives the slots whose priority is 1..200 (0, or a slot beyond
// its priorities, is not driven) at that priority; any other source drives
// every slot at its packet priority. Slots beyond a source's levels are 0 for
// it (kLtp: not reached). Of the sources at the slot's highest priority:
// - kHtp: the highest level wins;
// - kSingle: the source in charge wins, when among them, else the first;
// - kLtp: the source whose levels came last wins, of those whose levels
//   reach the slot (priorities are not looked at).
// A slot no source drives is 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "config/rig_config.h"

namespace kepdmx33 {

inline constexpr std::size_t kMergeSlots = 512;
// At most this many sources in one merge.
inline constexpr std::size_t kMaxMergeSources = 64;

// What one source gives a merge; the views live as long as the call.
struct MergeSource {
  std::span<const std::uint8_t> levels;  // its latest levels, 0..512
  int priority = 0;                      // for every slot, without per-slot priorities
  bool hasSlotPriorities = false;
  std::span<const std::uint8_t> slotPriorities;  // 0..512, when it has them
  bool inCharge = false;                         // kSingle: wins ties
  std::uint64_t latest = 0;                      // kLtp: larger for levels that came later
};

// Writes the merged levels into out and returns the sources that count
// (bit i: sources[i]): for kHtp every source at a slot's highest priority, for
// kLtp every source whose levels reach a slot, for kSingle the winner of a
// slot. At most kMaxMergeSources sources; O(slots × sources), without
// allocating.
std::uint64_t MergeLevels(std::span<const MergeSource> sources, MergeMode mode,
                          std::span<std::uint8_t, kMergeSlots> out);

}  // namespace kepdmx33
