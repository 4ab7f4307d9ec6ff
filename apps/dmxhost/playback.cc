#include "playback.h"

#include <algorithm>
#include <set>

#include "level_output.h"

namespace dmxhost {
namespace {

// Lateness, as a share of a frame time, beyond which a step moves the schedule.
constexpr double kLateShare = 0.4;
// How often a step looks again whether the refresh has ticked since the step
// before, and for how long at most (a refresh that stopped).
constexpr double kTickPoll = 0.002;
constexpr double kMaxTickWait = 0.5;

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
  requested_ = passStart_ + StepTime(0);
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

void Playback::Send(std::size_t step, double now) {
  const std::size_t end = step + 1 < steps_.size() ? steps_[step + 1] : plan_.frames.size();
  Instance& instance = ActivityInstance(session_, plan_.instance);
  const std::uint64_t ticks = session_.runtime().tickStatistics().ticks;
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
  ticksBefore_.reset();
  if (CommitFrame(session_)) ticksBefore_ = ticks;
  committed_ = now;
}

std::optional<double> Playback::Step(double now) {
  if (now < requested_) return requested_;  // the job starts before its first frame
  // A commit is answered by the next tick that begins after it; one that
  // comes before that tick would merge into its frame. The refresh has not
  // ticked since the step before only when the machine stalled it.
  if (ticksBefore_ && session_.runtime().tickStatistics().ticks == *ticksBefore_ &&
      now - committed_ < kMaxTickWait) {
    return now + kTickPoll;
  }
  // A step the host runs late (busy with a command, a loaded machine, a stalled
  // refresh) moves the rest of the pass with it: the frames keep their spacing.
  double requested = requested_;
  if (now - requested > kLateShare * plan_.frameSeconds) {
    passStart_ += now - requested;
    requested = now;
  }
  Send(next_, now);
  played_ = StepTime(next_);
  if (++next_ == steps_.size()) {
    if (!plan_.loop) return std::nullopt;
    next_ = 0;
    passStart_ += passLength_;
    ++pass_;
    for (auto& [universe, levels] : levels_) levels.fill(0);
  }
  // The refresh answers commits at once while they come at most one a frame
  // time in the long run, taking up to half a frame time of lateness; steps
  // recorded closer than a frame time (a command's commit beside a fade's)
  // are held to it, from the time the step before was asked for, so that the
  // host's own lateness does not add up.
  requested_ = std::max(passStart_ + StepTime(next_), requested + plan_.frameSeconds);
  return requested_;
}

}  // namespace dmxhost
