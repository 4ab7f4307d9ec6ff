// A fade: slots of a universe move from their levels to their targets in a
// straight line over some seconds, one step per frame time, as an activity on
// the host's thread. Each step sends only the slots whose level changes and
// then commits the frame. A slot that a later command takes over (set,
// another fade, a play, a Send) is left to it; the fade ends when its time is
// up or it has no slot left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "activity.h"
#include "sent_levels.h"
#include "session.h"

namespace dmxhost {

// The level at fraction (0..1) of the way from `from` to `to`, to the nearest.
std::uint8_t FadeLevel(std::uint8_t from, std::uint8_t to, double fraction);

class Fade final : public Activity {
 public:
  struct Slot {
    int channel = 0;  // 0..511
    std::uint8_t from = 0;
    std::uint8_t to = 0;
  };
  struct Plan {
    std::string instance;  // the instance it sends through
    std::uint8_t universe = 0;
    std::vector<Slot> slots;
    double start = 0;    // host clock
    double seconds = 0;  // above 0
    double step = 0;     // seconds between steps, above 0
    std::string what;    // for Describe: "0 1-10@255 in 2"
  };

  // Claims the slots for itself.
  Fade(Session& session, SentLevels& sent, Plan plan);

  std::string Describe() const override;
  std::string Progress() const override;
  std::optional<double> Step(double now) override;

 private:
  Session& session_;
  SentLevels& sent_;
  const Plan plan_;
  const int owner_;
  double fraction_ = 0;
};

}  // namespace dmxhost
