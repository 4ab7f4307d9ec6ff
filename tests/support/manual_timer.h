// Port fakes for the timer service and the system directory: a timer a test
// fires by hand, and a fixed directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kepdmx/system_directory.h"
#include "kepdmx/timer_service.h"

namespace kepdmx::test {

struct TimerRequest {
  std::uint32_t period = 0, resolution = 0, flags = 0;
  std::uintptr_t user = 0;
  std::uint32_t id = 0;  // 0: refused
};

class ManualTimer : public TimerService {
 public:
  std::uint32_t timeSetEvent(std::uint32_t periodMs, std::uint32_t resolutionMs,
                             TimerCallback callback, std::uintptr_t user,
                             std::uint32_t flags) override;
  std::uint32_t timeKillEvent(std::uint32_t id) override;

  // Calls every active timer's callback once.
  void FireAll();
  std::size_t active() const { return callbacks_.size(); }

  std::vector<TimerRequest> requests;
  std::vector<std::uint32_t> kills;

 private:
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, TimerCallback> callbacks_;
};

class FixedSystemDirectory : public SystemDirectory {
 public:
  explicit FixedSystemDirectory(std::string dir = "/usr/lib/kepdmx") : dir(std::move(dir)) {}
  std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size) override;
  std::string dir;
};

}  // namespace kepdmx::test
