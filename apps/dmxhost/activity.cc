/*
 * Keeps the host's running activities: it numbers each one on start, cancels and removes it on
 * stop, and finds the earliest due time, where the host's wait should end.
 */
#include "activity.h"

#include <algorithm>
#include <cstdio>

namespace dmxhost {

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

int Activities::Start(std::unique_ptr<Activity> activity, double due) {
  const int id = next_++;
  running_.push_back(Entry{id, due, std::move(activity)});
  return id;
}

bool Activities::Stop(int id) {
  const auto it =
      std::find_if(running_.begin(), running_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == running_.end()) return false;
  // The entry is erased before Cancel runs, so a Cancel that reaches back into this list no longer
  // finds itself in it.
  std::unique_ptr<Activity> activity = std::move(it->activity);
  running_.erase(it);
  activity->Cancel();
  return true;
}

void Activities::StopAll() {
  while (!running_.empty()) Stop(running_.front().id);
}

std::optional<double> Activities::NextDue() const {
  std::optional<double> next;
  for (const Entry& e : running_) {
    // The earliest due time wins and the first entry wins a tie; an empty list leaves the result
    // empty.
    if (!next || e.due < *next) next = e.due;
  }
  return next;
}

}  // namespace dmxhost
