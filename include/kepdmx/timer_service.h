// Port to the periodic timer service.
#pragma once

#include <cstdint>
#include <functional>

namespace kepdmx {

// Called on the service's own thread with the timer id, a message, the user
// data and two reserved values.
using TimerCallback = std::function<void(std::uint32_t id, std::uint32_t msg, std::uintptr_t user,
                                         std::uintptr_t reserved1, std::uintptr_t reserved2)>;

inline constexpr std::uint32_t kTimePeriodic = 1;

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Starts a timer; returns its id, or 0 when the request is refused (a period of 0
  // among others). Periodic timers call back once per period, one call at a time.
  virtual std::uint32_t timeSetEvent(std::uint32_t periodMs, std::uint32_t resolutionMs,
                                     TimerCallback callback, std::uintptr_t user,
                                     std::uint32_t flags) = 0;
  // Cancels a timer: when it returns, no further callback for that id comes (a
  // callback in progress on another thread has ended). Returns 0 on success.
  virtual std::uint32_t timeKillEvent(std::uint32_t id) = 0;
};

}  // namespace kepdmx
