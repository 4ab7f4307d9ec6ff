// The three card models the driver library can stand in for, and the entry
// that places one card of a model at a base address.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kepdmx33 {

enum class CardModel {
  kA12,  // single universe, 12 MHz, type code 128
  kA16,  // single universe, 16 MHz, type code 1
  kD2,   // two universes, 16 MHz, type code 5
};

// The type code the card's firmware reports at the type-report byte.
std::uint8_t TypeCode(CardModel model);
// 1 for the single-universe cards, 2 for the dual card.
int UniverseCount(CardModel model);
// True for the 16 MHz cards, which store their time rows scaled by 16/12.
bool IsSixteenMHz(CardModel model);
// "A12", "A16", "D2": the names the configuration file uses.
std::string_view ModelName(CardModel model);
// The model of a configuration name; nullopt for any other text.
std::optional<CardModel> ModelFromName(std::string_view name);

// How a virtual card acts out its firmware: kFast recognises the image in its
// memory and does what it would do; kEmulated runs the program in its memory on
// an MCS-51 core and decodes the frames from its transmit lines.
enum class CardBehaviour { kFast, kEmulated };

// One card of a rig: its base address (as the driver functions take it) and
// model; firmwareLoaded starts it with its own image in memory, as after a
// completed initialisation. A card built in code acts fast unless it asks for
// the core; the configuration file's cards and the default rig's are emulated.
struct CardConfig {
  std::int16_t address = 0;
  CardModel model = CardModel::kA12;
  bool firmwareLoaded = false;
  CardBehaviour behaviour = CardBehaviour::kFast;
};

}  // namespace kepdmx33
