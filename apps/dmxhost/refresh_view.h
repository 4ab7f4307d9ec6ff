// The refresh's own counters, as `frames` shows them under the cards.
#pragma once

#include <string>

#include "kepdmx/runtime.h"

namespace dmxhost {

// One line: ticks run, cycles ended by an error (with the latest error's
// number), cycles left out for a busy card and for a universe in flux.
std::string FormatTickStatistics(const kepdmx::TickStatistics& stats);

}  // namespace dmxhost
