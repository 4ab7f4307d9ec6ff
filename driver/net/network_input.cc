/*
 * Receives the datagrams of one protocol on a thread of its own, parses each in full, and routes
 * it to the universe inputs it names, counting the malformed and unclaimed ones. Start spawns Run,
 * which waits on the listener sockets plus a loopback wake socket, drains the ready ones through
 * OnDatagram, and calls Tick after every wait. OnDatagram splits into OnE131 or OnArtNet. The
 * Art-Net side also answers polls, rate-limited through MayAnswerPoll, and Tick announces the node
 * to the sources its inputs name. Stop sets the flag under threadMutex_, sends a byte to the wake
 * socket, and joins outside the lock.
 */
#include "net/network_input.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "protocol/artnet_packet.h"
#include "protocol/e131_discovery.h"
#include "protocol/e131_packet.h"
#include "protocol/e131_sync.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

namespace {

// Larger than any datagram the inputs take; a longer one arrives cut and is
// refused as such.
constexpr std::size_t kReceiveBuffer = 1500;
// Datagrams taken per wake before the thread looks at the clock again.
constexpr int kBurst = 64;
// What ArtPollReply names as the node's version: this library's, major.minor.
constexpr std::uint16_t kNodeVersion = KEPDMX_VERSION_MAJOR << 8 | KEPDMX_VERSION_MINOR;
// Where the socket that Stop wakes the thread through is bound.
constexpr Ipv4Address kWakeAddress{0x7F000001};  // 127.0.0.1

}  // namespace

NetworkInput::NetworkInput(NetProtocol protocol, std::vector<UniverseInput*> inputs,
                           const NetClock& clock, DatagramSender* replies, ArtNetNode node,
                           CidWatch* watch)
    : protocol_(protocol),
      inputs_(std::move(inputs)),
      clock_(clock),
      replies_(replies),
      node_(std::move(node)),
      watch_(watch) {
  // Collects each distinct source address named by any input, in first-seen order, for Tick's
  // announcements; a sender named by three inputs is kept once, so it gets one Announce call per
  // announcement.
  for (const UniverseInput* input : inputs_) {
    for (const Ipv4Address source : input->config().sources) {
      if (std::ranges::find(announceTo_, source) == announceTo_.end()) {
        announceTo_.push_back(source);
      }
    }
  }
}

// Stop also works when Start never ran: it finds no joinable thread and only sets the flag.
NetworkInput::~NetworkInput() {
  Stop();
}

void NetworkInput::OnDatagram(std::span<const std::uint8_t> datagram, const Endpoint& from,
                              bool truncated) {
  // A truncated datagram is counted as malformed before the clock is read or any parser sees it.
  if (truncated) {
    malformed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The clock is read once per datagram, so every input handed the same packet sees the same
  // instant.
  const TimePoint now = clock_.Now();
  if (protocol_ == NetProtocol::kE131) {
    OnE131(datagram, from, now);
  } else {
    OnArtNet(datagram, from, now);
  }
}

void NetworkInput::OnE131(std::span<const std::uint8_t> datagram, const Endpoint& from,
                          TimePoint now) {
  const E131Kind kind = E131PacketKind(datagram);
  // Sync packets are shorter than any data packet.
  if (kind == E131Kind::kSync) {
    OnE131Sync(datagram, from, now);
    return;
  }
  // Without a table from ListenForDiscovery, a discovery packet is not routed here and falls
  // through to the data parser.
  if (discovery_ != nullptr && kind == E131Kind::kDiscovery) {
    E131Discovery page;
    if (ParseE131Discovery(datagram, page) != E131DiscoveryRefusal::kNone) {
      malformed_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    discovery_->OnPage(page, from, now);
    if (watch_ != nullptr) watch_->OnDiscovery(page, from, now);
    return;
  }
  E131Data packet;
  const E131Refusal refusal = ParseE131Data(datagram, packet);
  if (refusal == E131Refusal::kNotData) {
    ignored_.fetch_add(1, std::memory_order_relaxed);  // synchronisation, discovery
    return;
  }
  if (refusal != E131Refusal::kNone) {
    malformed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The watch sees each well-formed data packet before the inputs; when it claims one, that packet
  // is not counted as ignored even if no input's universe matches.
  bool taken = watch_ != nullptr && watch_->OnE131(packet, from, now);
  // Several inputs may share a universe, and each matching one gets the packet; an IPv4 and an
  // IPv6 input of universe 7 each take only their own family's packets.
  for (UniverseInput* input : inputs_) {
    // An IPv6 input takes what comes over IPv6, the others what comes over IPv4.
    if (input->config().netUniverse != packet.universe ||
        input->config().ipv6 != from.v6.has_value()) {
      continue;
    }
    input->OnE131(packet, from, now);
    taken = true;
  }
  if (!taken) ignored_.fetch_add(1, std::memory_order_relaxed);
}

void NetworkInput::OnE131Sync(std::span<const std::uint8_t> datagram, const Endpoint& from,
                              TimePoint now) {
  E131Sync packet;
  if (ParseE131Sync(datagram, packet) != E131SyncRefusal::kNone) {
    malformed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  bool taken = false;
  // The call comes before `|| taken` so that every input sees the sync packet even after one has
  // accepted it; reversed, short-circuiting would skip the rest.
  for (UniverseInput* input : inputs_)
    taken = input->OnE131Sync(packet, from.address, now) || taken;
  if (!taken) ignored_.fetch_add(1, std::memory_order_relaxed);
}

void NetworkInput::OnArtNet(std::span<const std::uint8_t> datagram, const Endpoint& from,
                            TimePoint now) {
  // No op code means the datagram lacks an Art-Net header, and it counts as malformed.
  const auto opCode = ArtNetOpCode(datagram);
  if (!opCode) {
    malformed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (*opCode == kOpDmx) {
    ArtDmx packet;
    if (ParseArtDmx(datagram, packet) != ArtNetRefusal::kNone) {
      malformed_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    bool taken = false;
    for (UniverseInput* input : inputs_) {
      // ArtDmx is matched on port-address alone, with no address-family check.
      if (input->config().netUniverse != packet.portAddress) continue;
      input->OnArtDmx(packet, from.address, now);
      taken = true;
    }
    if (!taken) ignored_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (*opCode == kOpSync) {
    if (ParseArtSync(datagram) != ArtNetRefusal::kNone) {
      malformed_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    bool taken = false;
    // As with E1.31 sync, the call precedes `|| taken` so that every input sees each ArtSync.
    for (UniverseInput* input : inputs_) taken = input->OnArtSync(from.address, now) || taken;
    if (!taken) ignored_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (*opCode == kOpPoll) {
    ArtPoll poll;
    if (ParseArtPoll(datagram, poll) != ArtNetRefusal::kNone) {
      malformed_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // `accepted` is tested first so that, by short-circuit, MayAnswerPoll never records a sender
    // that no input accepts and so never fills its table with them.
    const bool accepted = std::ranges::any_of(
        inputs_, [&](const UniverseInput* input) { return input->Accepts(from.address); });
    if (accepted && MayAnswerPoll(from.address, now)) {
      Announce(from.address);
    } else {
      ignored_.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  ignored_.fetch_add(1, std::memory_order_relaxed);  // other nodes' replies, other kinds
}

// Prunes entries at least kArtPollAnswerEvery old, then refuses a sender still listed or any
// sender once kArtPollSendersKept are listed. Example: A answered at 0 ms is refused at 300 ms and
// answered again at 500 ms, since 500 − 0 >= 500 prunes it; with 64 senders listed, a 65th waits
// until one ages out.
bool NetworkInput::MayAnswerPoll(Ipv4Address from, TimePoint now) {
  MutexLock lock(nodeMutex_);
  std::erase_if(answered_,
                [&](const auto& entry) { return now - entry.second >= kArtPollAnswerEvery; });
  if (std::ranges::find(answered_, from, &std::pair<Ipv4Address, TimePoint>::first) !=
          answered_.end() ||
      answered_.size() >= kArtPollSendersKept) {
    return false;
  }
  answered_.emplace_back(from, now);
  return true;
}

void NetworkInput::Announce(Ipv4Address to) {
  if (!replies_) return;
  // A zero node address makes each reply name the local address the system would use toward the
  // recipient.
  const Ipv4Address own = node_.address.value != 0 ? node_.address : LocalAddressToward(to);
  // One buffer serves every input's reply; BuildArtPollReply returns how many of its bytes to
  // send.
  std::array<std::uint8_t, kArtPollReplySize> reply;
  // Inputs get BindIndex 1..n in their order in inputs_, each reply carrying that input's universe
  // as its port-address.
  std::uint8_t bindIndex = 1;
  for (const UniverseInput* input : inputs_) {
    ArtPollReplyFields fields;
    fields.address = own;
    fields.portAddress = input->config().netUniverse;
    fields.bindIndex = bindIndex++;
    const InputStats stats = input->Stats();
    fields.receiving = input->Receiving();
    // Merging is reported only when more than one source is merged.
    fields.merging = stats.merging > 1;
    fields.mergeLtp = stats.mergeMode == MergeMode::kLtp;
    fields.shortName = node_.shortName;
    fields.longName = node_.longName;
    fields.version = kNodeVersion;
    fields.mac = node_.mac;
    // fetch_add returns the value before the increment, so the first reply ever sent carries 1;
    // polls and periodic announcements share one count.
    fields.replyCount = repliesSent_.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::size_t size = BuildArtPollReply(fields, reply);
    // Replies go to node_.port at the recipient, not to the source port the poll came from.
    replies_->SendTo(std::span<const std::uint8_t>(reply.data(), size), {to, node_.port});
  }
}

// Source timeouts run on every call for both protocols; announcements only for Art-Net with
// sources to tell. The time is checked and stored under nodeMutex_, which is released before any
// reply leaves. Example: after an announcement at 0 ms, ticks every 100 ms return early until 3000
// ms.
void NetworkInput::Tick() {
  const TimePoint now = clock_.Now();
  for (UniverseInput* input : inputs_) input->CheckSources(now);
  if (protocol_ != NetProtocol::kArtNet || announceTo_.empty()) return;
  {
    MutexLock lock(nodeMutex_);
    if (lastAnnounce_ && now - *lastAnnounce_ < kArtNetAnnounceEvery) return;
    lastAnnounce_ = now;
  }
  for (const Ipv4Address to : announceTo_) Announce(to);
}

void NetworkInput::Start(std::vector<Listener> listeners) {
  MutexLock lock(threadMutex_);
  stop_ = false;
  // The wake socket is made once and kept across Start and Stop pairs; a failed Connect drops it,
  // and the thread then runs without one.
  if (!wake_) {
    try {
      wake_ = std::make_unique<UdpSocket>(UdpSocket::Options{{kWakeAddress, 0}});
      // Connected to itself, it takes datagrams from itself alone.
      if (wake_->Connect(wake_->LocalEndpoint()) != 0) wake_.reset();
    } catch (const std::system_error&) {
      // No loopback: the thread looks for Stop every kInputWakeEvery.
    }
  }
  // The thread gets the raw wake pointer; wake_ stays owned here and Stop never resets it, so the
  // pointer lives as long as the thread. The listeners move into the lambda, which Run reads by
  // reference.
  thread_ = std::thread(
      [this, listeners = std::move(listeners), wake = wake_.get()] { Run(listeners, wake); });
}

// The join happens after the lock is released: Run calls Stopping, which takes threadMutex_, so
// joining under it would block both threads for good. A second call finds no joinable thread and
// returns.
void NetworkInput::Stop() {
  std::thread thread;
  {
    MutexLock lock(threadMutex_);
    stop_ = true;
    thread = std::move(thread_);
    // A wake byte is sent only when there is a thread to read it.
    if (wake_ && thread.joinable()) {
      const std::uint8_t wake = 0;
      wake_->SendTo(std::span<const std::uint8_t>(&wake, 1), wake_->LocalEndpoint());
    }
  }
  if (thread.joinable()) thread.join();
}

bool NetworkInput::Stopping() {
  MutexLock lock(threadMutex_);
  return stop_;
}

void NetworkInput::Run(const std::vector<Listener>& listeners, UdpSocket* wake) {
  // Linux limits thread names to 15 characters; this one has 14.
  pthread_setname_np(pthread_self(), "kepdmx33 input");  // as top -H and perf show it
  std::vector<UdpSocket*> sockets;
  for (const Listener& listener : listeners) sockets.push_back(listener.socket);
  // With the wake socket last, ready[n] for n below listeners.size() lines up with listeners[n].
  if (wake) sockets.push_back(wake);  // last, past the listeners
  // The longer idle wait is used only when there are no inputs to tick and Stop can wake the
  // thread; without a wake socket Stop is noticed within kInputWakeEvery.
  const auto every = wake && inputs_.empty() ? kIdleWakeEvery : kInputWakeEvery;
  // Only the sockets where a datagram waits are read: asking the others
  // costs a system call each, at every wake.
  const auto ready = std::make_unique<bool[]>(sockets.size());
  std::array<std::uint8_t, kReceiveBuffer> buffer;
  while (!Stopping()) {
    if (UdpSocket::WaitAnyReadable(sockets, every, std::span<bool>(ready.get(), sockets.size()))) {
      if (wake && ready[sockets.size() - 1]) {
        // Wake bytes are read and dropped; their only use is to end the wait so the loop checks
        // Stopping.
        while (wake->ReceiveFrom(buffer)) {
        }
      }
      for (std::size_t n = 0; n < listeners.size(); ++n) {
        if (!ready[n]) continue;
        const Listener& listener = listeners[n];
        // At most kBurst datagrams per socket per wake, so a flooded socket cannot keep Tick from
        // running; the rest wait for the next wait to report it ready.
        for (int i = 0; i < kBurst; ++i) {
          const auto received = listener.socket->ReceiveFrom(buffer);
          if (!received) break;
          // An interfaceIndex of 0 takes datagrams from every interface.
          if (listener.interfaceIndex != 0 && received->interfaceIndex != listener.interfaceIndex) {
            ignored_.fetch_add(1, std::memory_order_relaxed);  // came in elsewhere
            continue;
          }
          OnDatagram(std::span<const std::uint8_t>(buffer.data(), received->size), received->from,
                     received->truncated);
        }
      }
    }
    // Tick runs after every wait, timed out or not, so under steady traffic it runs more often
    // than every kInputWakeEvery.
    Tick();
  }
}

// Relaxed loads: each counter is read on its own, and the pair need not match one moment.
SocketStats NetworkInput::Stats() const {
  return {malformed_.load(std::memory_order_relaxed), ignored_.load(std::memory_order_relaxed)};
}

}  // namespace kepdmx33
