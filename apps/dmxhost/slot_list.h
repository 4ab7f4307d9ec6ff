// Slot lists as the show commands take them: SLOTS@LEVEL items, where SLOTS is
// a DMX slot 1..512, a range A-B or * (also all) for every slot, and LEVEL a
// level 0..255, a share NN% of full (rounded), full (255) or off (0):
// `1-10@255 20@50% *@off`. Slots are numbered 1..512 as a console numbers them;
// slot 1 is the control's channel 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dmxhost {

inline constexpr int kSlots = 512;

struct SlotLevel {
  int first = 1;  // 1..512
  int last = 1;   // first..512
  std::uint8_t level = 0;
  friend bool operator==(const SlotLevel&, const SlotLevel&) = default;
};

// One item. Errors: HostError saying what is wrong, led by the item.
SlotLevel ParseSlotLevel(std::string_view item);
// A slot 1..512. Errors: HostError.
int ParseSlot(std::string_view word);

// The level each slot is to get, by channel (slot - 1); a slot the items name
// twice gets the later item's level. Errors: HostError for the first bad item,
// or when there is none.
using SlotTargets = std::array<std::optional<std::uint8_t>, kSlots>;
SlotTargets ParseSlotLevels(std::span<const std::string> items);
// How many slots the targets name.
int CountSlots(const SlotTargets& targets);

}  // namespace dmxhost
