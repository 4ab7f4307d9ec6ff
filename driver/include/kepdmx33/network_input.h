// One receiving socket of the network bridge and its thread: every datagram
// is checked in full, then handed to the universe inputs it is for. The
// Art-Net side is also a node that controllers can find: it answers ArtPoll
// with one ArtPollReply per input (its port-address, BindIndex 1..n), and
// announces itself the same way every 3 s to the senders its inputs name,
// since some controllers send ArtDmx only to nodes they know.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kepdmx33/artnet_packet.h"
#include "kepdmx33/net_clock.h"
#include "kepdmx33/rig_config.h"
#include "kepdmx33/udp_socket.h"
#include "kepdmx33/universe_input.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kInputWakeEvery{100};
inline constexpr std::chrono::milliseconds kArtNetAnnounceEvery{3000};

struct SocketStats {
  std::uint64_t malformed = 0;  // datagrams that were not well-formed
  std::uint64_t ignored = 0;    // well-formed, but for no input (other universes, other kinds)
};

// What the Art-Net node says about itself.
struct ArtNetNode {
  Ipv4Address address;               // 0.0.0.0: the local address toward whoever is told
  std::uint16_t port = kArtNetPort;  // where controllers listen, and this node too
  std::string shortName = "kepdmx";
  std::string longName = "kepdmx virtual cards";
};

class NetworkInput {
 public:
  using TimePoint = NetClock::TimePoint;

  // inputs: every input of the protocol (they outlive this); replies: where
  // ArtPoll answers and announcements go (Art-Net only, may be null for E1.31).
  NetworkInput(NetProtocol protocol, std::vector<UniverseInput*> inputs, const NetClock& clock,
               DatagramSender* replies, ArtNetNode node = {});
  ~NetworkInput();  // stops the thread
  NetworkInput(const NetworkInput&) = delete;
  NetworkInput& operator=(const NetworkInput&) = delete;

  // One datagram as it arrived; truncated: it did not fit the receive buffer.
  void OnDatagram(std::span<const std::uint8_t> datagram, const Endpoint& from,
                  bool truncated = false);
  // What the thread does at least every 100 ms: loses silent sources, announces
  // the node when it is time.
  void Tick();

  // Starts the thread that receives from socket (which must outlive it).
  // Throws std::system_error when the thread cannot start.
  void Start(UdpSocket& socket);
  // Ends the thread and waits for it; any time, more than once.
  void Stop();

  SocketStats Stats() const;

 private:
  void Run(UdpSocket& socket);
  void OnE131(std::span<const std::uint8_t> datagram, const Endpoint& from, TimePoint now);
  void OnArtNet(std::span<const std::uint8_t> datagram, const Endpoint& from, TimePoint now);
  void Announce(Ipv4Address to);

  const NetProtocol protocol_;
  const std::vector<UniverseInput*> inputs_;
  const NetClock& clock_;
  DatagramSender* const replies_;
  const ArtNetNode node_;
  std::vector<Ipv4Address> announceTo_;
  std::optional<TimePoint> lastAnnounce_;  // only the receiving thread touches it

  std::atomic<std::uint64_t> malformed_{0};
  std::atomic<std::uint64_t> ignored_{0};

  std::mutex mutex_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kepdmx33
