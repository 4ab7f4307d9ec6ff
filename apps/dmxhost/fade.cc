/*
 * Runs one planned fade. The constructor claims every planned channel under a fresh owner id. Each
 * Step sends, inside one ActiveCall, the straight-line level of each slot the fade still owns
 * whose level changed, commits the frame once if any did, and returns the host time of its next
 * step.
 */
#include "fade.h"

#include <algorithm>
#include <cmath>

#include "level_output.h"

namespace dmxhost {

std::uint8_t FadeLevel(std::uint8_t from, std::uint8_t to, double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // to - from is an int, so a falling fade works: from 200 to 100 at 0.25 gives 200 - 25 = 175.
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * fraction));
}

Fade::Fade(Session& session, SentLevels& sent, Plan plan)
    : session_(session), sent_(sent), plan_(std::move(plan)), owner_(sent.NewOwner()) {
  for (const Slot& s : plan_.slots) sent_.Claim(plan_.universe, s.channel, owner_);
}

std::string Fade::Describe() const {
  return "fade " + plan_.what;
}

std::string Fade::Progress() const {
  return std::to_string(static_cast<int>(fraction_ * 100)) + "%";
}

std::optional<double> Fade::Step(double now) {
  fraction_ = std::clamp((now - plan_.start) / plan_.seconds, 0.0, 1.0);
  Instance& instance = ActivityInstance(session_, plan_.instance);
  bool sent = false;
  bool owned = false;
  {
    ActiveCall call(instance);
    for (const Slot& s : plan_.slots) {
      if (!sent_.Owns(plan_.universe, s.channel, owner_)) continue;
      owned = true;
      const std::uint8_t level = FadeLevel(s.from, s.to, fraction_);
      // A rounded level that the universe already holds is not sent again.
      if (level == sent_.Level(plan_.universe, s.channel)) continue;
      SendLevel(instance, sent_, plan_.universe, s.channel, level, /*byActivity=*/true);
      sent = true;
    }
  }
  if (sent) CommitFrame(session_);
  if (!owned || fraction_ >= 1) return std::nullopt;
  // On the schedule from the start, a step skipped when the host was late;
  // the last one exactly at the end.
  const double steps = std::floor((now - plan_.start) / plan_.step) + 1;
  return std::min(plan_.start + steps * plan_.step, plan_.start + plan_.seconds);
}

}  // namespace dmxhost
