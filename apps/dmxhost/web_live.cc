/*
 * Turns successive live snapshots into Server-Sent Events text and hands snapshots from the host's
 * thread to the server threads. The host's thread calls LiveSampler::Step every kInterval, which
 * publishes a fresh snapshot into LiveFeed under its mutex and wakes every waiting stream. Each
 * stream thread blocks in Next until the published number passes the one it last sent, then asks
 * LiveEvents for the difference between the two snapshots. Snapshots are shared as const, so a
 * reader keeps its copy alive after Publish has replaced it.
 */
#include "web_live.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace dmxhost {
namespace {

// An event is "event: NAME\ndata: JSON\n\n"; invalid UTF-8 in the data is replaced, not thrown on.
std::string Event(const char* name, const nlohmann::json& data) {
  return std::string("event: ") + name +
         "\ndata: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

// A universe matches only with the same number and direction, so universe 1 out and universe 1 in
// are tracked apart.
const LiveUniverse* FindUniverse(const LiveSnapshot& snapshot, const LiveUniverse& like) {
  const auto it = std::find_if(
      snapshot.universes.begin(), snapshot.universes.end(),
      [&](const LiveUniverse& u) { return u.universe == like.universe && u.input == like.input; });
  return it == snapshot.universes.end() ? nullptr : &*it;
}

}  // namespace

std::string LiveEvents(const LiveSnapshot* before, const LiveSnapshot& now) {
  std::string out;
  for (const LiveUniverse& u : now.universes) {
    const LiveUniverse* old = before != nullptr ? FindUniverse(*before, u) : nullptr;
    nlohmann::json data = {{"universe", u.universe}, {"direction", u.input ? "in" : "out"}};
    // No earlier state for this universe and direction (a new browser, or a universe just added):
    // all 512 levels are sent.
    if (old == nullptr) {
      data["levels"] = u.levels;
    } else {
      nlohmann::json changes = nlohmann::json::object();
      for (std::size_t c = 0; c < u.levels.size(); ++c) {
        // Keys are 1-based: a change at index 0 is sent as slot "1".
        if (u.levels[c] != old->levels[c]) changes[std::to_string(c + 1)] = u.levels[c];
      }
      // An unchanged universe sends no event at all.
      if (changes.empty()) continue;
      data["slots"] = std::move(changes);
    }
    out += Event("levels", data);
  }
  if (before == nullptr || before->status != now.status) {
    out += "event: status\ndata: " + now.status + "\n\n";
  }
  return out;
}

void LiveFeed::Publish(LiveSnapshot snapshot) {
  kepdmx::sync::MutexLock lock(mutex_);
  // Numbers start at 1, so a stream that has sent nothing asks for after = 0 and takes the first
  // snapshot.
  snapshot.number = ++published_;
  latest_ = std::make_shared<const LiveSnapshot>(std::move(snapshot));
  changed_.NotifyAll();
}

std::shared_ptr<const LiveSnapshot> LiveFeed::Next(std::uint64_t after,
                                                   std::chrono::steady_clock::time_point deadline) {
  kepdmx::sync::MutexLock lock(mutex_);
  // Loops because a wake may come before a newer snapshot exists; a false from WaitUntil means the
  // deadline passed.
  while (!stopped_ && published_ <= after) {
    if (!changed_.WaitUntil(lock, deadline)) break;
  }
  if (stopped_ || published_ <= after) return nullptr;
  // Only the newest snapshot is returned, so a slow stream skips the ones in between.
  return latest_;
}

std::shared_ptr<const LiveSnapshot> LiveFeed::Latest() {
  kepdmx::sync::MutexLock lock(mutex_);
  return latest_;
}

void LiveFeed::Stop() {
  kepdmx::sync::MutexLock lock(mutex_);
  stopped_ = true;
  changed_.NotifyAll();
}

bool LiveFeed::stopped() {
  kepdmx::sync::MutexLock lock(mutex_);
  return stopped_;
}

std::optional<double> LiveSampler::Step(double now) {
  feed_.Publish(sample_());
  // Asks to run again one interval after this step's time.
  return now + kInterval;
}

}  // namespace dmxhost
