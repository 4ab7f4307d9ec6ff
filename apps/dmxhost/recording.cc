/*
 * Records a universe set as one of two activities. In input mode, Step samples Receive for every
 * universe at whole multiples of the step. In output mode, it pulls each card's transmitted frames
 * from the driver's numbered history into pending_ every kFetchSeconds, then writes in time order
 * those older than the hold-back. Each round ends with a flush. When the length is reached, or on
 * Cancel, the remaining pending frames are written and Finish prints a one-time summary.
 */
#include "recording.h"

#include <algorithm>
#include <cmath>

#include "host_error.h"
#include "level_output.h"
#include "log.h"

namespace dmxhost {
namespace {

// How often the frames are fetched: the library keeps 512 of each universe,
// so this only bounds how far the file trails the wire.
constexpr double kFetchSeconds = 0.05;
// Frames of different cards go out on their own threads; those younger than
// this wait, so that the file lists them in time order.
constexpr double kHoldBackSeconds = 0.1;
// Frames asked for per FramesSince call. A full batch means more may be waiting, so TakeFrames
// asks again until a batch comes back short.
constexpr int kBatch = 64;

std::string UniverseList(const std::vector<Recorder::Universe>& universes) {
  std::string out;
  for (const auto& u : universes) out += (out.empty() ? "" : " ") + std::to_string(u.universe);
  return out;
}

}  // namespace

Recorder::Recorder(Session& session, DriverInspection& driver,
                   std::unique_ptr<RecordingWriter> writer, Plan plan)
    : session_(session), driver_(driver), writer_(std::move(writer)), plan_(std::move(plan)) {}

std::string Recorder::Describe() const {
  return "record " + writer_->path() +
         (plan_.input ? ": input of universe" : ": output of universe") +
         (plan_.universes.size() == 1 ? " " : "s ") + UniverseList(plan_.universes);
}

std::string Recorder::Progress() const {
  std::string out = std::to_string(writer_->frames()) + " frames, " + OneDecimal(elapsed_) + " s";
  if (plan_.seconds) out += " of " + OneDecimal(*plan_.seconds) + " s";
  if (lost_ > 0) out += ", " + std::to_string(lost_) + " lost";
  return out;
}

void Recorder::TakeFrames() {
  for (Universe& u : plan_.universes) {
    for (;;) {
      // u.after holds the number of the last frame taken, so each call continues where the one
      // before stopped. Frames the driver reports lost become a file comment and a warning.
      SentFrames sent = driver_.FramesSince(u.address, u.cardUniverse, u.after, kBatch);
      if (sent.lost > 0) {
        lost_ += sent.lost;
        const std::string what = std::to_string(sent.lost) + " frames of universe " +
                                 std::to_string(u.universe) +
                                 " lost: the recording fell behind the wire";
        writer_->Comment(what);
        Log(LogLevel::kWarning, "record " + writer_->path() + ": " + what);
      }
      for (const SentFrame& f : sent.frames) {
        // Times count from the steady-clock start. A frame stamped before it is clamped to 0,
        // because the reader's time field takes digits and dots only.
        const double time = std::chrono::duration<double>(f.time - plan_.startTime).count();
        pending_.push_back(
            Pending{std::max(time, 0.0), u.universe, f.startCode, f.slotCount, f.slots});
        u.after = f.number;
      }
      if (sent.frames.size() < static_cast<std::size_t>(kBatch)) break;
    }
  }
}

void Recorder::Sample(double now) {
  Instance& instance = ActivityInstance(session_, plan_.instance);
  ActiveCall call(instance);
  for (const Universe& u : plan_.universes) {
    std::array<std::uint8_t, kSlots> levels{};
    for (int c = 0; c < kSlots; ++c) {
      levels[static_cast<std::size_t>(c)] =
          instance.control->Receive(u.universe, static_cast<std::int16_t>(c));
    }
    // Sampled levels carry no start code or slot count of their own, so each sample is written as
    // start code 0 with all 512 slots.
    writer_->Frame(now - plan_.start, u.universe, 0, kSlots, levels);
  }
}

void Recorder::WriteUntil(double until) {
  // Ties in time are broken by universe number. stable_sort keeps one universe's same-time frames
  // in the order they were taken.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
    return a.time < b.time || (a.time == b.time && a.universe < b.universe);
  });
  const auto end = std::find_if(pending_.begin(), pending_.end(),
                                [until](const Pending& p) { return p.time > until; });
  for (auto it = pending_.begin(); it != end; ++it) {
    writer_->Frame(it->time, it->universe, it->startCode, it->slotCount, it->slots);
  }
  pending_.erase(pending_.begin(), end);
}

std::optional<double> Recorder::Step(double now) {
  elapsed_ = now - plan_.start;
  const bool over = plan_.seconds && elapsed_ >= *plan_.seconds;
  if (plan_.input) {
    Sample(now);
  } else {
    TakeFrames();
    // While running, only frames at least kHoldBackSeconds old are written, so a slower card
    // thread's frame can still be sorted in ahead of them. The final step writes everything up to
    // the end plus the hold-back.
    WriteUntil(over ? elapsed_ + kHoldBackSeconds : elapsed_ - kHoldBackSeconds);
  }
  writer_->Flush();
  if (over) {
    Finish();
    return std::nullopt;
  }
  double next = 0;
  if (plan_.input) {
    // The next sample lands on the next whole multiple of step after start, so lateness does not
    // drift the schedule. With step 0.025 and elapsed 0.06 that is start + 0.075.
    next = plan_.start + (std::floor(elapsed_ / plan_.step) + 1) * plan_.step;
  } else {
    next = now + kFetchSeconds;
  }
  // The final step is scheduled no later than the end, where it sees over as true.
  if (plan_.seconds) next = std::min(next, plan_.start + *plan_.seconds);
  return next;
}

void Recorder::Cancel() {
  try {
    if (!plan_.input) {
      TakeFrames();
      // Adding 1e9 seconds to elapsed_ writes every pending frame, whatever its time.
      WriteUntil(elapsed_ + 1e9);
    }
    writer_->Flush();
  } catch (const std::exception& error) {
    session_.host().terminal().Err("dmxhost: " + Describe() + ": " + error.what() + "\n");
  }
  Finish();
}

void Recorder::Finish() {
  // Finish is reached from both Step and Cancel; finished_ keeps the summary to one print.
  if (finished_) return;
  finished_ = true;
  std::string text =
      "recorded " + std::to_string(writer_->frames()) + " frames into " + writer_->path();
  if (lost_ > 0) text += " (" + std::to_string(lost_) + " frames lost)";
  session_.host().terminal().Out(text + "\n");
}

}  // namespace dmxhost
