// The firmware loader of card initialisation.
#pragma once

#include <cstdint>

#include "kepdmx/host_site.h"
#include "kepdmx/runtime.h"

namespace kepdmx {

// Stops the card of universe u and transfers the firmware image of CardType(u)
// into its memory from offset 0 upward, verifying each byte: the first mismatch
// repeats its byte once, the next is passed over, and so on alternately over the
// whole transfer (byte 0 is never written twice). Holds the card against the
// refresh while it works and leaves it stopped. Returns the image size, or 0 when
// the entry holds no card (address 255 or less). Any failure (driver, range,
// unknown card type) is reported in a message box naming the byte reached and
// returns 0; nothing is raised except a failure of the message box itself.
std::int16_t LoadFirmware(Runtime& rt, HostSite& site, std::uint8_t u);

}  // namespace kepdmx
