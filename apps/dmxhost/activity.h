// Work that dmxhost does over time on the host's own thread, between events: a
// fade, a playback, a live view. An activity runs when it is due and says when
// it wants to run next; the host's waits end at the earliest such time, so
// nothing polls and a running refresh (on its own thread) is never held up by
// an activity, nor an activity by a command that waits.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dmxhost {

class Activity {
 public:
  virtual ~Activity() = default;
  // What it is, for `jobs` and messages: "fade 0 1-10@255 in 2 s".
  virtual std::string Describe() const = 0;
  // How far it has come, for `jobs`: "45%", "3.2 s of 10.0 s"; empty: nothing to say.
  virtual std::string Progress() const { return {}; }
  // Runs the step due at now (host clock seconds). Returns when the next step
  // is due, or nothing when the activity is finished. Errors: any exception
  // ends the activity and is reported by the host.
  virtual std::optional<double> Step(double now) = 0;
  // It goes on until stopped (a recording without a length, a looped
  // playback): `wait jobs` does not wait for it.
  virtual bool Endless() const { return false; }
  // Asked to end before it has finished (stop command, quit, end of run).
  virtual void Cancel() {}
};

// A number with one decimal, for what an activity says of itself: "2.5".
std::string OneDecimal(double value);

// The host's running activities, in the order they were started.
class Activities {
 public:
  // Starts activity, first due at `due`; returns its number (1, 2, ...).
  int Start(std::unique_ptr<Activity> activity, double due);
  // Cancels and removes one activity. Returns false when there is no such one.
  bool Stop(int id);
  void StopAll();
  // Runs every activity due at now, once each; a failed one is removed and
  // its error handed to report.
  template <typename Report>
  void RunDue(double now, Report&& report);
  // The earliest time an activity is due, nothing when none runs.
  std::optional<double> NextDue() const;
  bool empty() const noexcept { return running_.empty(); }

  struct Entry {
    int id;
    double due;
    std::unique_ptr<Activity> activity;
  };
  const std::vector<Entry>& running() const noexcept { return running_; }

 private:
  std::vector<Entry> running_;
  int next_ = 1;
  bool stepping_ = false;
};

template <typename Report>
void Activities::RunDue(double now, Report&& report) {
  if (stepping_) return;  // an activity's step that pumps events does not run others inside it
  stepping_ = true;
  // Steps may start or stop activities: walk by number, not by position.
  std::vector<int> due;
  for (const Entry& e : running_) {
    if (e.due <= now) due.push_back(e.id);
  }
  for (int id : due) {
    auto it =
        std::find_if(running_.begin(), running_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == running_.end()) continue;
    std::optional<double> next;
    std::string failure;
    try {
      next = it->activity->Step(now);
    } catch (const std::exception& error) {
      failure = it->activity->Describe() + ": " + error.what();
    }
    it =
        std::find_if(running_.begin(), running_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == running_.end()) continue;  // stopped by its own step
    if (next && failure.empty()) {
      it->due = *next;
    } else {
      running_.erase(it);
      if (!failure.empty()) report(failure);
    }
  }
  stepping_ = false;
}

}  // namespace dmxhost
