// dmxhost's machine-readable output (--json, or the json prefix): JSON Lines,
// one object per line, each with "kind" naming what it holds. The keys are
// stable and listed in the README; slots are the elements of arrays, element
// 0 being slot 1, channel 0 of Send and Receive. Errors stay text on standard
// error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frame_view.h"
#include "kepdmx/runtime.h"

namespace dmxhost {

class Session;
struct UniverseSample;

// Each returns one line, ended by '\n'.

// "levels": a universe's 512 levels with their card universe and frame; time
// (host clock seconds) for the objects of a live view.
std::string LevelsJson(const UniverseSample& sample, std::string_view instance,
                       std::optional<double> time = std::nullopt);
// "frames": every card with its universes' frames and network figures, the
// refresh's counters, and the sources that E1.31 universe discovery found.
std::string FramesJson(DriverInspection& driver, const kepdmx::TickStatistics& stats);
// "card": the card frames numbers index, with its core when it is emulated.
// Errors: HostError for an index with no card.
std::string CardJson(DriverInspection& driver, int index);
// "instances": the instances with their state and faces, and the form file.
std::string InstancesJson(Session& session);

}  // namespace dmxhost
