// record as an activity: what the virtual cards transmit on some universes
// (every frame, in order, from the driver library's numbered history) or what
// Receive returns for them (sampled once a frame time), written to a recording
// file (recording_file.h) until stopped or for some seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity.h"
#include "frame_view.h"
#include "recording_file.h"
#include "session.h"

namespace dmxhost {

class Recorder final : public Activity {
 public:
  struct Universe {
    std::uint8_t universe = 0;  // the control's
    std::int16_t address = 0;   // its card, for output
    int cardUniverse = 0;
    std::uint64_t after = 0;  // the number of the last frame taken
  };
  struct Plan {
    bool input = false;    // Receive's levels instead of the frames transmitted
    std::string instance;  // whose Receive, for input
    std::vector<Universe> universes;
    double start = 0;  // host clock; times in the file count from here
    std::chrono::steady_clock::time_point startTime;  // the same on the steady clock
    std::optional<double> seconds;                    // the length, when given
    double step = 0;                                  // input: seconds between samples
  };

  Recorder(Session& session, DriverInspection& driver, std::unique_ptr<RecordingWriter> writer,
           Plan plan);

  std::string Describe() const override;
  std::string Progress() const override;
  std::optional<double> Step(double now) override;
  bool Endless() const override { return !plan_.seconds; }
  // Writes what has come so far, closes the file and says what it holds.
  void Cancel() override;

 private:
  struct Pending {
    double time;
    int universe;
    int startCode;
    int slotCount;
    std::array<std::uint8_t, 512> slots;
  };
  void TakeFrames();
  void Sample(double now);
  // Writes the frames taken up to `until` seconds from the start, in time order.
  void WriteUntil(double until);
  void Finish();

  Session& session_;
  DriverInspection& driver_;
  std::unique_ptr<RecordingWriter> writer_;
  Plan plan_;
  std::vector<Pending> pending_;
  std::uint64_t lost_ = 0;
  double elapsed_ = 0;
  bool finished_ = false;
};

}  // namespace dmxhost
