#include "support/manual_timer.h"

#include <cstring>

namespace kepdmx::test {

std::uint32_t ManualTimer::timeSetEvent(std::uint32_t periodMs, std::uint32_t resolutionMs,
                                        TimerCallback callback, std::uintptr_t user,
                                        std::uint32_t flags) {
  TimerRequest r{periodMs, resolutionMs, flags, user, 0};
  if (periodMs != 0) {
    r.id = nextId_++;
    callbacks_[r.id] = std::move(callback);
  }
  requests.push_back(r);
  return r.id;
}

std::uint32_t ManualTimer::timeKillEvent(std::uint32_t id) {
  kills.push_back(id);
  return callbacks_.erase(id) ? 0 : 1;
}

void ManualTimer::FireAll() {
  auto copy = callbacks_;
  for (auto& [id, cb] : copy) cb(id, 0, 0, 0, 0);
}

std::uint32_t FixedSystemDirectory::GetSystemDirectoryA(char* buffer, std::uint32_t size) {
  if (dir.size() >= size) return static_cast<std::uint32_t>(dir.size() + 1);
  std::memcpy(buffer, dir.data(), dir.size());
  buffer[dir.size()] = '\0';
  return static_cast<std::uint32_t>(dir.size());
}

}  // namespace kepdmx::test
