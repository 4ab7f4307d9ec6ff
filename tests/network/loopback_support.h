// Helpers of the tests over real sockets on the loopback interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "net/udp_socket.h"
#include "protocol/net_address.h"

namespace kepdmx33::test {

// A port no socket holds right now.
inline std::uint16_t FreePort() {
  UdpSocket probe(UdpSocket::Options{{*ParseIpv4("127.0.0.1"), 0}});
  return probe.LocalEndpoint().port;
}

// Waits up to 5 s for done; the loopback delivers within milliseconds.
inline bool Eventually(const std::function<bool()>& done) {
  using namespace std::chrono_literals;
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace kepdmx33::test
