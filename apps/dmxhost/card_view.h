// One card as the card command shows it: the card, and for an emulated card
// its core (where the program stands, the cycles it ran, a few registers) and
// each universe's last frame as the core's transmit line carried it.
#pragma once

#include <string>

#include "frame_view.h"

namespace dmxhost {

// The card that frames numbers index, then its core. Errors: HostError for an
// index with no card.
std::string FormatCard(DriverInspection& driver, int index);

// The core in one clause for the frames command's line of the card: "core at
// PC 0x01A4, 1 234 567 cycles".
std::string CoreSummary(const CoreView& core);

}  // namespace dmxhost
