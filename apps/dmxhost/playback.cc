#include "playback.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "level_output.h"

namespace dmxhost {
namespace {

constexpr double kLateShare = 0.4;

std::string OneDecimal(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

Playback::Playback(Session& session, SentLevels& sent, Plan plan)
    : session_(session), sent_(sent), plan_(std::move(plan)), owner_(sent.NewOwner()) {
  std::set<int> inStep;
  for (std::size_t i = 0; i < plan_.frames.size(); ++i) {
    const RecordedFrame& f = plan_.frames[i];
    const bool joins = !steps_.empty() && !inStep.contains(f.universe) &&
                       f.time - StepTime(steps_.size() - 1) < plan_.frameSeconds / 2;
    if (!joins) {
      steps_.push_back(i);
      inStep.clear();
    }
    inStep.insert(f.universe);
    levels_.try_emplace(f.universe);
  }
  const double lastGap =
      steps_.size() > 1 ? StepTime(steps_.size() - 1) - StepTime(steps_.size() - 2) : 0;
  passLength_ = StepTime(steps_.size() - 1) + (lastGap > 0 ? lastGap : plan_.frameSeconds);
  passStart_ = plan_.start;
  for (const auto& [universe, levels] : levels_) {
    for (int c = 0; c < kSlots; ++c) sent_.Claim(universe, c, owner_);
  }
}

std::string Playback::Describe() const {
  return "play " + plan_.path + (plan_.loop ? " --loop" : "");
}

std::string Playback::Progress() const {
  std::string out = OneDecimal(played_) + " s of " + OneDecimal(passLength_) + " s";
  if (plan_.loop) out += ", pass " + std::to_string(pass_);
  return out;
}

void Playback::Send(std::size_t step) {
  const std::size_t end = step + 1 < steps_.size() ? steps_[step + 1] : plan_.frames.size();
  Instance& instance = ActivityInstance(session_, plan_.instance);
  {
    ActiveCall call(instance);
    std::set<int> universes;
    for (std::size_t i = steps_[step]; i < end; ++i) {
      const RecordedFrame& f = plan_.frames[i];
      auto& levels = levels_[f.universe];
      for (const auto& [channel, level] : f.changes) levels[channel] = level;
      universes.insert(f.universe);
    }
    for (const int u : universes) {
      const auto& levels = levels_[u];
      for (int c = 0; c < kSlots; ++c) {
        const std::uint8_t level = levels[static_cast<std::size_t>(c)];
        if (level == sent_.Level(u, c) || !sent_.Owns(u, c, owner_)) continue;
        SendLevel(instance, sent_, static_cast<std::uint8_t>(u), c, level, /*byActivity=*/true);
      }
    }
  }
  CommitFrame(session_);
}

std::optional<double> Playback::Step(double now) {
  // A step the host runs late (busy with a command, a loaded machine) moves the
  // rest of the pass with it: the frames keep their spacing on the wire and
  // none merge into one refresh. Within kLateShare of a frame time it keeps the
  // schedule, since the refresh takes a commit up to half a frame time early.
  const double due = passStart_ + StepTime(next_);
  if (now - due > kLateShare * plan_.frameSeconds) passStart_ += now - due;
  Send(next_);
  played_ = StepTime(next_);
  if (++next_ == steps_.size()) {
    if (!plan_.loop) return std::nullopt;
    next_ = 0;
    passStart_ += passLength_;
    ++pass_;
    for (auto& [universe, levels] : levels_) levels.fill(0);
  }
  return passStart_ + StepTime(next_);
}

}  // namespace dmxhost
