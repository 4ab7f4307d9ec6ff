// The levels dmxhost has sent through the control, per universe and channel,
// and which of its activities moves each slot now. The control holds 512
// levels per universe for every instance of the process (they start at 0) and
// has no call that reads them back; only this process's Sends change them, so
// the levels noted here are the control's as long as every Send is noted: set,
// fade and play note theirs, and so does a Send typed as a member call.
// A fade or a playback starts from these levels and owns the slots it moves
// until a later command (set, another fade, a play, a Send) takes them over.
// Host thread only.
#pragma once

#include <array>
#include <cstdint>

#include "slot_list.h"

namespace dmxhost {

// The universes Send takes: 0..15 (the control raises error 9 above).
inline constexpr int kControlUniverses = 16;

class SentLevels {
 public:
  // What the control holds for that universe and channel (0-based); 0 for one
  // never sent, and outside 0..15 / 0..511.
  std::uint8_t Level(int universe, int channel) const;
  // The control took level for the slot; its owner, if any, loses it.
  void Sent(int universe, int channel, std::uint8_t level);
  // An activity's Send: the level only.
  void SentBy(int universe, int channel, std::uint8_t level);

  // A new owner for an activity (never 0: nobody).
  int NewOwner() { return ++lastOwner_; }
  void Claim(int universe, int channel, int owner);
  bool Owns(int universe, int channel, int owner) const;

 private:
  static bool Inside(int universe, int channel) {
    return universe >= 0 && universe < kControlUniverses && channel >= 0 && channel < kSlots;
  }
  struct Universe {
    std::array<std::uint8_t, kSlots> levels{};
    std::array<int, kSlots> owners{};
  };
  std::array<Universe, kControlUniverses> universes_{};
  int lastOwner_ = 0;
};

}  // namespace dmxhost
