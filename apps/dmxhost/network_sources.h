// The sources on the network that E1.31 universe discovery found, as text for
// the frames command.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "frame_view.h"

namespace dmxhost {

// "1-4, 7" for universes 1, 2, 3, 4 and 7 (ascending); "none" for none.
std::string FormatUniverseRanges(std::span<const std::uint16_t> universes);

// The section "sources on the network (E1.31 universe discovery):" with one
// line per source: name, CID, address and universes, "(this library)" for the
// library's own. Nothing when the library neither announces nor listens.
std::string FormatDiscovery(const DiscoveryView& discovery);

}  // namespace dmxhost
