// The receiving thread of the network bridge for one protocol, over that
// protocol's sockets: every datagram is checked in full, then handed to the
// universe inputs it is for. The Art-Net side is also a node that controllers
// can find: it answers ArtPoll with one ArtPollReply per input (its
// port-address, BindIndex 1..n), and announces itself the same way every 3 s
// to the senders its inputs name, since some controllers send ArtDmx only to
// nodes they know. Each reply's NodeReport counts the replies sent so far.
//
// A poll of 14 bytes draws a reply of 239 bytes per input, to the address the
// poll claims to come from: the node answers only senders that one of its
// inputs accepts (universe_input.h), and each sender at most once in
// kArtPollAnswerEvery, so that forged polls cannot aim it at anyone.
//
// The E1.31 side also shows every well-formed data packet to the watch for our
// own CID from other sources (cid_watch.h), when it has one, hands every
// well-formed sync packet to all its inputs (sync_latch.h), and universe
// discovery packets to the table of sources (discovery_table.h), when it has
// one.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/rig_config.h"
#include "kepdmx_sync/mutex.h"
#include "line/net_clock.h"
#include "net/cid_watch.h"
#include "net/discovery_table.h"
#include "net/udp_socket.h"
#include "net/universe_input.h"
#include "protocol/artnet_packet.h"

namespace kepdmx33 {

inline constexpr std::chrono::milliseconds kInputWakeEvery{100};
// Without inputs (the CID watch alone) the thread has nothing to do between
// datagrams, and Stop wakes it: it waits longer, since each wake costs CPU.
inline constexpr std::chrono::milliseconds kIdleWakeEvery{1000};
inline constexpr std::chrono::milliseconds kArtNetAnnounceEvery{3000};
inline constexpr std::chrono::milliseconds kArtPollAnswerEvery{500};
// Senders answered within the last kArtPollAnswerEvery that the node keeps in
// mind; polls from more senders than that wait until one is forgotten.
inline constexpr std::size_t kArtPollSendersKept = 64;

struct SocketStats {
  std::uint64_t malformed = 0;  // datagrams that were not well-formed
  // Well-formed, but for no input (other universes, other kinds), polls not
  // answered, and datagrams that came in on another interface. E1.31 packets
  // of a universe the CID watch looks at are not among them.
  std::uint64_t ignored = 0;
};

// What the Art-Net node says about itself.
struct ArtNetNode {
  Ipv4Address address;               // 0.0.0.0: the local address toward whoever is told
  std::uint16_t port = kArtNetPort;  // where controllers listen, and this node too
  std::string shortName = "kepdmx";
  std::string longName = "kepdmx virtual cards";
  std::array<std::uint8_t, 6> mac{};  // of the interface it listens on; zeros when unknown
};

class NetworkInput {
 public:
  using TimePoint = NetClock::TimePoint;

  // A socket the thread receives from. With an interfaceIndex, only datagrams
  // that came in on that interface count (the socket reports arrivals).
  struct Listener {
    UdpSocket* socket = nullptr;
    int interfaceIndex = 0;
  };

  // inputs: every input of the protocol (they outlive this); replies: where
  // ArtPoll answers and announcements go (Art-Net only, may be null for E1.31);
  // watch: E1.31 only, may be null; it outlives this. The inputs may be none
  // when there is a watch.
  NetworkInput(NetProtocol protocol, std::vector<UniverseInput*> inputs, const NetClock& clock,
               DatagramSender* replies, ArtNetNode node = {}, CidWatch* watch = nullptr);
  ~NetworkInput();  // stops the thread
  NetworkInput(const NetworkInput&) = delete;
  NetworkInput& operator=(const NetworkInput&) = delete;

  // One datagram as it arrived; truncated: it did not fit the receive buffer.
  void OnDatagram(std::span<const std::uint8_t> datagram, const Endpoint& from,
                  bool truncated = false);
  // What the thread does at least every 100 ms: loses silent sources, announces
  // the node when it is time. Without inputs it does nothing, and the thread
  // wakes only every kIdleWakeEvery.
  void Tick();

  // E1.31 only: universe discovery packets go to table (it outlives this),
  // and to the CID watch. Called before Start.
  void ListenForDiscovery(DiscoveryTable* table) { discovery_ = table; }

  // Starts the thread that receives from the listeners' sockets (which must
  // outlive it), and from a socket of its own at 127.0.0.1, connected to
  // itself, through which Stop wakes it. Throws std::system_error when the
  // thread cannot start.
  void Start(std::vector<Listener> listeners) EXCLUDES(threadMutex_);
  // Ends the thread and waits for it; any time, more than once.
  void Stop() EXCLUDES(threadMutex_);

  SocketStats Stats() const;

 private:
  // wake: the socket Stop sends to; null when it could not open, and the
  // thread then wakes every kInputWakeEvery to see whether it should stop.
  void Run(const std::vector<Listener>& listeners, UdpSocket* wake);
  bool Stopping() EXCLUDES(threadMutex_);
  void OnE131(std::span<const std::uint8_t> datagram, const Endpoint& from, TimePoint now);
  // A sync packet goes to every E1.31 input: the universe it synchronizes is
  // the one their sources' data names.
  void OnE131Sync(std::span<const std::uint8_t> datagram, const Endpoint& from, TimePoint now);
  void OnArtNet(std::span<const std::uint8_t> datagram, const Endpoint& from, TimePoint now);
  // Whether a poll from this sender gets its answer now; counts it if so.
  bool MayAnswerPoll(Ipv4Address from, TimePoint now) EXCLUDES(nodeMutex_);
  void Announce(Ipv4Address to);

  const NetProtocol protocol_;
  const std::vector<UniverseInput*> inputs_;
  const NetClock& clock_;
  DatagramSender* const replies_;
  const ArtNetNode node_;
  CidWatch* const watch_;
  std::vector<Ipv4Address> announceTo_;
  // Replies sent, for their NodeReport. An atomic suffices: it is only
  // counted, and replies may leave from the receiving thread and a test's.
  std::atomic<std::uint32_t> repliesSent_{0};
  DiscoveryTable* discovery_ = nullptr;  // set before the thread starts

  std::atomic<std::uint64_t> malformed_{0};
  std::atomic<std::uint64_t> ignored_{0};

  // When the node last announced itself and whom it answered lately. The
  // receiving thread uses them (and tests, through OnDatagram and Tick); no
  // reply leaves while the mutex is held.
  kepdmx::sync::Mutex nodeMutex_;
  std::optional<TimePoint> lastAnnounce_ GUARDED_BY(nodeMutex_);
  std::vector<std::pair<Ipv4Address, TimePoint>> answered_ GUARDED_BY(nodeMutex_);

  kepdmx::sync::Mutex threadMutex_;
  bool stop_ GUARDED_BY(threadMutex_) = false;
  std::thread thread_ GUARDED_BY(threadMutex_);
  std::unique_ptr<UdpSocket> wake_ GUARDED_BY(threadMutex_);
};

}  // namespace kepdmx33
