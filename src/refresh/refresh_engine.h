// The refresh engine: one tick refreshes every universe in use by its card type.
#pragma once

#include <cstdint>

#include "kepdmx/runtime.h"

namespace kepdmx {

// One refresh of universes 0 .. UniverseCount - 1; the periodic timer calls it on
// its own thread, tests call it directly. It never throws: an error ends the
// cycle of that universe's card and is recorded in ModDMX::tickDiagnostics; the
// other cards and later ticks go on. A card that the host's thread holds is
// skipped until the next tick, and so is a universe whose card type was
// identified at another address than the one it now has (in flux, while
// discovery and initialisation rearrange the table).
void TimerTick(Runtime& rt) noexcept;

// Start or stop the card of universe u by its card type (dual cards through
// reset). Errors: those of the driver.
void CardStart(Runtime& rt, std::uint8_t u);
void CardStop(Runtime& rt, std::uint8_t u);

// One cycle of universe u on the card at address, whose type the function
// names; the caller holds the card. Errors: those of the driver, 6 for a read
// outside 0..255, 9 for a dual card at universe 15.
void RefreshA12(Runtime& rt, std::uint8_t u, std::int16_t address);
void RefreshA16(Runtime& rt, std::uint8_t u, std::int16_t address);
void RefreshD2(Runtime& rt, std::uint8_t u, std::int16_t address);

}  // namespace kepdmx
