// The web console's live data: what the host's thread samples 20 times a
// second (levels of every universe with a card, out and in, and the status the
// page shows), published as an immutable snapshot that the server threads
// copy. Each event stream sends its browser only what changed since the
// snapshot it sent last, so a slow or added browser never holds up the host.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"

namespace dmxhost {

struct LiveUniverse {
  std::uint8_t universe = 0;
  bool input = false;  // in: what Receive returns; out: the frame the card transmitted last
  std::array<std::uint8_t, 512> levels{};
};

struct LiveSnapshot {
  std::uint64_t number = 0;  // 1, 2, ... in the order published
  std::vector<LiveUniverse> universes;
  std::string status;  // JSON: cards, universes, refresh, window, messages, properties
};

// The Server-Sent Events that bring a browser from `before` (none: a browser
// just connected) to `now`: "levels" per universe and direction, with the
// changed slots (1..512) or all 512 levels, and "status" when it changed.
// Empty when nothing changed.
std::string LiveEvents(const LiveSnapshot* before, const LiveSnapshot& now);

// The latest snapshot, shared between the host's thread and the server threads.
class LiveFeed {
 public:
  // Host's thread.
  void Publish(LiveSnapshot snapshot);
  // Server threads: the latest snapshot when its number is above `after`,
  // waiting for one until deadline; null on timeout or once stopped.
  std::shared_ptr<const LiveSnapshot> Next(std::uint64_t after,
                                           std::chrono::steady_clock::time_point deadline);
  std::shared_ptr<const LiveSnapshot> Latest();
  void Stop();
  bool stopped();

 private:
  kepdmx::sync::Mutex mutex_;
  kepdmx::sync::CondVar changed_;
  std::shared_ptr<const LiveSnapshot> latest_ GUARDED_BY(mutex_);
  std::uint64_t published_ GUARDED_BY(mutex_) = 0;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

// The activity that samples for the feed on the host's thread.
class LiveSampler final : public Activity {
 public:
  static constexpr double kInterval = 0.05;  // seconds: 20 updates a second
  LiveSampler(LiveFeed& feed, std::function<LiveSnapshot()> sample)
      : feed_(feed), sample_(std::move(sample)) {}
  std::string Describe() const override { return "web console live data"; }
  std::optional<double> Step(double now) override;
  bool Endless() const override { return true; }

 private:
  LiveFeed& feed_;
  std::function<LiveSnapshot()> sample_;
};

}  // namespace dmxhost
