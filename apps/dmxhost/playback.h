// play as an activity: the frames of a recording (recording_file.h) sent
// through the control at their recorded times from the start, the frames of
// one moment (one per universe, within half a frame time) as one step: the
// slots whose level differs from what the control holds are sent, then the
// frame is committed, so each recorded frame becomes one frame on the wire.
// Steps come at most one a frame time, and not before the refresh has run
// since the step before (when the machine stalls it), and one that comes late
// moves the rest with it, so that each commit gets a frame of its own and
// none merge (Runtime::CommitFrame). With loop the
// file starts again after its last step, as long after it as its last two
// steps are apart; each pass starts from all slots at 0, as the file does.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "activity.h"
#include "recording_file.h"
#include "sent_levels.h"
#include "session.h"

namespace dmxhost {

class Playback final : public Activity {
 public:
  struct Plan {
    std::string instance;               // the instance it sends through
    std::string path;                   // for Describe
    std::vector<RecordedFrame> frames;  // not empty, times never decreasing
    bool loop = false;
    double start = 0;         // host clock
    double frameSeconds = 0;  // the control's frame time, above 0
  };

  // Claims every slot of the universes in the recording.
  Playback(Session& session, SentLevels& sent, Plan plan);

  std::string Describe() const override;
  std::string Progress() const override;
  std::optional<double> Step(double now) override;
  bool Endless() const override { return plan_.loop; }

 private:
  double StepTime(std::size_t step) const { return plan_.frames[steps_[step]].time; }
  void Send(std::size_t step, double now);

  Session& session_;
  SentLevels& sent_;
  const Plan plan_;
  const int owner_;
  std::vector<std::size_t> steps_;  // the first frame of each step
  double passLength_ = 0;
  std::map<int, std::array<std::uint8_t, kSlots>> levels_;  // the file's, per universe
  std::size_t next_ = 0;                                    // the step due next
  double passStart_ = 0;                                    // host clock
  double requested_ = 0;  // when the step due next was asked to run
  int pass_ = 1;
  double played_ = 0;  // seconds into the pass, for Progress
  // The refresh's ticks before the last step's Sends, while its commit waits
  // for one; since when it waits.
  std::optional<std::uint64_t> ticksBefore_;
  double committed_ = 0;
};

}  // namespace dmxhost
