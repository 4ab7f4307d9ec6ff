// The clock the network bridge reads: a port, so that tests move time by hand
// across rate limits and source timeouts. The cards' clock (card_clock.h)
// extends it, so it sits with the line's timing, below the cards and the network.
#pragma once

#include <chrono>

namespace kepdmx33 {

class NetClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~NetClock() = default;
  virtual TimePoint Now() const = 0;
};

// The real clock: std::chrono::steady_clock.
class SteadyNetClock final : public NetClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace kepdmx33
