/*
 * For each of the 512 slots, walks the sources once. It keeps the best priority seen, the winning
 * index, the slot's level and a bitmask of the sources at that priority. The mode decides how ties
 * resolve and which bits a slot adds to the returned mask. Nothing is allocated.
 */
#include "net/level_merge.h"

#include <algorithm>
#include <cassert>

namespace kepdmx33 {

std::uint64_t MergeLevels(std::span<const MergeSource> sources, MergeMode mode,
                          std::span<std::uint8_t, kMergeSlots> out) {
  assert(sources.size() <= kMaxMergeSources);
  // With assert compiled out, the min still caps the walk at 64 sources, so each shift 1 << i
  // stays inside 64 bits.
  const std::size_t count = std::min(sources.size(), kMaxMergeSources);
  std::uint64_t taking = 0;
  for (std::size_t slot = 0; slot < kMergeSlots; ++slot) {
    // -1 means that no source drives the slot yet; a packet priority of 0 still drives it and
    // beats -1.
    int best = -1;  // the highest priority driving the slot
    std::size_t winner = 0;
    std::uint64_t tied = 0;  // the sources at that priority
    std::uint8_t level = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const MergeSource& source = sources[i];
      const bool reaches = slot < source.levels.size();
      const std::uint8_t value = reaches ? source.levels[slot] : 0;
      if (mode == MergeMode::kLtp) {
        if (!reaches) continue;
        // kLtp uses best only as a "some source reaches this slot" flag; on equal latest values
        // the earlier source keeps the slot.
        if (best < 0 || source.latest > sources[winner].latest) {
          best = 0;
          winner = i;
          level = value;
        }
        tied |= std::uint64_t{1} << i;
        continue;
      }
      int priority = source.priority;
      if (source.hasSlotPriorities) {
        priority = slot < source.slotPriorities.size() ? source.slotPriorities[slot] : 0;
        if (priority == 0) continue;
      }
      if (priority > best) {
        best = priority;
        winner = i;
        // A higher priority empties the tied mask. Example: priorities 100, 150, 150 leave bits 1
        // and 2 set.
        tied = 0;
        level = value;
      } else if (priority == best) {
        if (mode == MergeMode::kHtp) {
          level = std::max(level, value);
        } else if (source.inCharge && !sources[winner].inCharge) {
          winner = i;
          level = value;
        }
      }
      if (priority == best) tied |= std::uint64_t{1} << i;
    }
    out[slot] = level;
    // kSingle adds only the winner's bit, the other modes add every tied source; an undriven slot
    // adds nothing and stays 0.
    if (best >= 0) taking |= mode == MergeMode::kSingle ? std::uint64_t{1} << winner : tied;
  }
  return taking;
}

}  // namespace kepdmx33
