// The network side of the virtual cards, as the configuration asks for it:
// the outputs attached to their card universes as frame sinks, the inputs fed
// by one receiving socket per protocol, and a pacing thread that sends frames
// the rate cap held and ends the streams of cards that stopped for good.
//
// Sockets: one for everything sent (bound to [network] address, port chosen
// by the system, multicast out of [network] interface); one for E1.31 inputs
// (any address, port 5568, shared with other programs, only the groups of the
// configured universes, joined on input_interface); one for Art-Net inputs
// ([network] address, port 6454, shared). Multicast loopback stays on, so
// programs on this machine receive what is sent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kepdmx33/net_clock.h"
#include "kepdmx33/network_input.h"
#include "kepdmx33/network_output.h"
#include "kepdmx33/rig.h"
#include "kepdmx33/rig_config.h"
#include "kepdmx33/udp_socket.h"
#include "kepdmx33/universe_input.h"

namespace kepdmx33 {

// What the network does with one card universe.
struct UniverseNetStats {
  std::optional<OutputStats> output;  // nullopt: its frames stay off the network
  std::optional<InputStats> input;    // nullopt: its levels come from nowhere
  SocketStats inputSocket;            // of the input's protocol, shared by its inputs
};

class NetworkBridge {
 public:
  // Opens the sockets, attaches the outputs to the rig's cards and starts the
  // threads. The rig and clock must outlive the bridge. Throws ConfigError,
  // naming the configuration's place, when the system refuses a socket, an
  // interface or a group.
  NetworkBridge(const RigConfig& config, Rig& rig, const NetClock& clock, NetPorts ports = {});
  // Stops the threads, detaches the outputs and ends their E1.31 streams.
  ~NetworkBridge();
  NetworkBridge(const NetworkBridge&) = delete;
  NetworkBridge& operator=(const NetworkBridge&) = delete;

  // nullopt for a card universe the configuration does not mention.
  std::optional<UniverseNetStats> Stats(std::int16_t address, int universe) const;
  // The CID of this library's E1.31 packets.
  const Cid& cid() const { return source_.cid; }

 private:
  struct Attached {
    std::shared_ptr<NetworkOutput> output;
    VirtualCard* card;
  };

  void OpenSockets(const RigConfig& config, NetPorts ports);
  void Pace();
  void Wake();
  void Shutdown();

  const NetClock& clock_;
  SourceIdentity source_;
  std::unique_ptr<UdpSocket> sendSocket_;
  std::unique_ptr<UdpSocket> e131Socket_;
  std::unique_ptr<UdpSocket> artnetSocket_;
  std::vector<Attached> outputs_;
  std::vector<std::unique_ptr<UniverseInput>> inputs_;
  std::unique_ptr<NetworkInput> e131Input_;
  std::unique_ptr<NetworkInput> artnetInput_;

  std::mutex pacerMutex_;
  std::condition_variable pacerWake_;
  bool pacerStop_ = false;
  bool pacerWoken_ = false;
  std::thread pacer_;
};

}  // namespace kepdmx33
