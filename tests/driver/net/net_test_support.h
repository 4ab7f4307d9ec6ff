// Fakes at the network bridge's ports: a clock moved by hand and a sender that
// keeps every datagram; and helpers to read packets back.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "line/net_clock.h"
#include "net/udp_socket.h"
#include "protocol/net_address.h"

namespace kepdmx33::test {

class ManualNetClock final : public NetClock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
};

struct Datagram {
  std::vector<std::uint8_t> bytes;
  Endpoint to;
};

class RecordingSender final : public DatagramSender {
 public:
  bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({{datagram.begin(), datagram.end()}, to});
    return !refuse;
  }
  std::vector<Datagram> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  bool refuse = false;

 private:
  std::mutex mutex_;
  std::vector<Datagram> sent_;
};

inline Endpoint At(const char* address, std::uint16_t port) {
  return {*ParseIpv4(address), port};
}

}  // namespace kepdmx33::test
