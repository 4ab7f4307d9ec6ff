// One universe of the current instance as dmxhost's views show it (levels,
// the live monitor, JSON): its 512 levels, the card universe behind it, the
// last frame that card universe transmitted and its network figures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_view.h"
#include "session.h"

namespace dmxhost {

class Commands;

// A card by its base address, and the universe within it (1: a dual card's second).
struct CardUniverseRef {
  std::int16_t address = 0;
  int universe = 0;
};

// The card universe behind a universe of the control; nothing when it has no card.
std::optional<CardUniverseRef> FindCardUniverse(Instance& instance, std::uint8_t universe);

struct UniverseSample {
  std::uint8_t universe = 0;
  bool input = false;  // in: the levels Receive returns; out: the last frame transmitted
  std::optional<CardUniverseRef> card;
  FrameView frame;  // of the card universe; nothing transmitted without a card
  // out: the frame's slots (all zero before the first frame); in: Receive's levels.
  std::array<std::uint8_t, 512> levels{};
  std::optional<NetView> net;
};

// Reads a universe of the current instance. Errors: HostError when there is no
// instance, or (out) the universe has no card; the control's for a universe
// above 15.
UniverseSample SampleUniverse(Commands& commands, std::uint8_t universe, bool input);

// The universes of the control that have a card, in order.
std::vector<std::uint8_t> UniversesWithCards(Commands& commands);

// What `levels` prints above the grid: "universe 0 output: card at 256, its
// universe 0, frame 12, start code 0, 512 slots" (out), "universe 0 input, as
// Receive returns it" (in).
std::string LevelsTitle(const UniverseSample& sample);

}  // namespace dmxhost
