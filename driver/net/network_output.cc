/*
 * Turns a card universe's frames into E1.31 and ArtDmx datagrams under a rate cap, and ends E1.31
 * streams with terminated packets. OnFrame, Poll and Close take sendMutex_ and then mutex_: under
 * mutex_ they decide whether a frame leaves or is held and build its packets into an Outgoing,
 * then Deliver hands them on with only sendMutex_ held, and MarkSync records them in the sync
 * groups. OnRoundBegin and OnRoundEnd bracket rounds in those groups, and Close ends any round
 * still open. Destination lists are computed once, in the constructor, by the free functions.
 */
#include "net/network_output.h"

#include <algorithm>
#include <array>
#include <span>
#include <tuple>
#include <utility>

#include "protocol/artnet_packet.h"

namespace kepdmx33 {

using kepdmx::sync::MutexLock;

namespace {

// Example: rate 44 gives 1/44 s, about 22.727 ms, truncated to the clock's duration by
// duration_cast.
NetClock::TimePoint::duration IntervalOf(double rate) {
  return std::chrono::duration_cast<NetClock::TimePoint::duration>(
      std::chrono::duration<double>(1.0 / rate));
}

std::string Describe(const std::string& what, const std::vector<Endpoint>& to) {
  std::string text = what + " ->";
  for (const Endpoint& endpoint : to) text += " " + FormatEndpoint(endpoint);
  return text;
}

}  // namespace

// Order: the group when multicast is on, then IPv4 hosts, then IPv6 hosts. IPv6 endpoints carry an
// all-zero IPv4 address and the IPv6 address as a third field.
std::vector<Endpoint> E131Destinations(const OutputConfig& config, NetPorts ports) {
  std::vector<Endpoint> to;
  if (!config.e131) return to;
  if (config.E131Multicast()) {
    if (config.ipv6) {
      to.push_back({Ipv4Address{}, ports.e131, E131Group6(*config.e131)});
    } else {
      to.push_back({E131Group(*config.e131), ports.e131});
    }
  }
  for (const Ipv4Address host : config.e131Unicast) to.push_back({host, ports.e131});
  for (const Ipv6Address& host : config.e131Unicast6)
    to.push_back({Ipv4Address{}, ports.e131, host});
  return to;
}

std::vector<Endpoint> ArtNetDestinations(const OutputConfig& config, NetPorts ports) {
  std::vector<Endpoint> to;
  if (!config.artnet) return to;
  for (const Ipv4Address host : config.artnetUnicast) to.push_back({host, ports.artnet});
  // The broadcast address comes last, and only once it has been filled in.
  if (config.artnetBroadcast) to.push_back({*config.artnetBroadcast, ports.artnet});
  return to;
}

std::vector<Endpoint> E131SyncDestinations(const OutputConfig& config, NetPorts ports) {
  if (!config.e131 || !config.sync) return {};
  // Without multicast, sync packets go to the data's hosts; with it, to the sync universe's own
  // group, in the data's address family.
  if (!config.E131Multicast()) return E131Destinations(config, ports);  // its hosts
  if (config.ipv6) return {{Ipv4Address{}, ports.e131, E131Group6(*config.sync)}};
  return {{E131Group(*config.sync), ports.e131}};
}

NetworkOutput::NetworkOutput(const OutputConfig& config, const SourceIdentity& source,
                             DatagramSender& sender, const NetClock& clock,
                             std::function<void()> wakeup, NetPorts ports, TickBatch* batch,
                             OutputSyncGroups sync)
    : config_(config),
      source_(source),
      sender_(sender),
      clock_(clock),
      wakeup_(std::move(wakeup)),
      batch_(batch),
      period_(IntervalOf(config.rate)),
      e131To_(E131Destinations(config, ports)),
      artnetTo_(ArtNetDestinations(config, ports)),
      sync_(sync) {
  // AddMember's numbers identify this output in later Mark calls; without a group they stay -1 and
  // are never used.
  if (sync_.e131) e131SyncMember_ = sync_.e131->AddMember(E131SyncDestinations(config, ports));
  if (sync_.artnet) artnetSyncMember_ = sync_.artnet->AddMember(artnetTo_);
  if (config_.e131) destinations_ = Describe("E1.31 " + std::to_string(*config_.e131), e131To_);
  if (config_.artnet) {
    if (!destinations_.empty()) destinations_ += "; ";
    destinations_ += Describe("Art-Net " + std::to_string(*config_.artnet), artnetTo_);
  }
}

// rounds_ counts the rounds this output opened, so that OnRoundEnd and Close end exactly that
// many; a closed output opens none.
void NetworkOutput::OnRoundBegin() {
  if (!sync_.e131 && !sync_.artnet) return;  // no sync packet to hold: no lock either
  MutexLock send(sendMutex_);
  if (closed_) return;
  if (sync_.e131) sync_.e131->BeginRound();
  if (sync_.artnet) sync_.artnet->BeginRound();
  ++rounds_;
}

void NetworkOutput::OnRoundEnd() {
  if (!sync_.e131 && !sync_.artnet) return;
  bool pending = false;
  {
    MutexLock send(sendMutex_);
    // An end without an open round is dropped, for instance when Close already ended it.
    if (rounds_ == 0) return;
    --rounds_;
    if (sync_.e131) pending = sync_.e131->EndRound() || pending;
    if (sync_.artnet) pending = sync_.artnet->EndRound() || pending;
  }
  // wakeup runs after sendMutex_ is released, so the pacer can send the sync packet still pending.
  if (pending && wakeup_) wakeup_();
}

void NetworkOutput::OnFrame(const Frame& frame) {
  MutexLock send(sendMutex_);
  // A card may deliver a frame it took before the output was detached; a
  // closed output touches nothing of the bridge, which may be gone.
  if (closed_) return;
  Outgoing out;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    const TimePoint now = clock_.Now();
    lastAlive_ = now;
    // Example at rate 40 (period 25 ms): a frame at 0 leaves and sets due 25; one at 10 ms is
    // before 12.5 ms and is held; one at 11 ms replaces it; Poll at 12.5 ms sends it and sets due
    // max(25, 12.5) + 25 = 50.
    if (MayLeaveLocked(now)) {
      // The pacer has not sent the held frame yet: this one replaces it.
      if (held_) ++framesReplaced_;
      held_.reset();
      BuildLocked(frame, now, out);
    } else {
      if (held_) {
        ++framesReplaced_;
      } else {
        // The pacer is woken only when a frame becomes held; a replacement changes nothing it
        // already knows.
        wake = true;
      }
      held_ = frame;
    }
  }
  // Still on the send path: Close waits for the wakeup as for a packet.
  if (wake && wakeup_) wakeup_();
  Deliver(out);
}

std::optional<NetworkOutput::TimePoint> NetworkOutput::Poll(bool cardRunning) {
  MutexLock send(sendMutex_);
  if (closed_) return std::nullopt;
  Outgoing out;
  std::optional<TimePoint> next;
  {
    MutexLock lock(mutex_);
    const TimePoint now = clock_.Now();
    // A running card keeps the stream alive without frames. Example: last frame at 0 with the card
    // stopped, a Poll at 2.5 s builds the three terminated packets.
    if (cardRunning) lastAlive_ = now;
    if (held_ && MayLeaveLocked(now)) {
      BuildLocked(*held_, now, out);
      held_.reset();
    } else if (streaming_ && !cardRunning && now - lastAlive_ >= kStreamEndAfter) {
      BuildEndLocked(out);
    }
    // The earliest time the held frame may leave: half a period before it is due.
    if (held_) next = *due_ - period_ / 2;
  }
  Deliver(out);
  return next;
}

void NetworkOutput::Close() {
  MutexLock send(sendMutex_);
  if (closed_) return;
  closed_ = true;
  // Rounds still open end here: the groups may be gone by their end.
  for (; rounds_ > 0; --rounds_) {
    if (sync_.e131) sync_.e131->EndRound();
    if (sync_.artnet) sync_.artnet->EndRound();
  }
  Outgoing out;
  {
    MutexLock lock(mutex_);
    // A frame the cap holds still leaves, ahead of the end: the newest levels
    // are the last a receiver sees.
    if (held_) {
      BuildLocked(*held_, clock_.Now(), out);
      held_.reset();
    }
    // streaming_ is set only by BuildLocked, which also sets last_, so BuildEndLocked always has a
    // last frame to repeat.
    if (streaming_) BuildEndLocked(out);
  }
  Deliver(out);
  // Also on the thread whose tick is open: nothing of this output may wait
  // once it is closed.
  if (batch_) batch_->Flush();
}

bool NetworkOutput::MayLeaveLocked(TimePoint now) const {
  return !due_ || now >= *due_ - period_ / 2;
}

void NetworkOutput::AddE131Locked(std::uint8_t startCode, std::span<const std::uint8_t> slots,
                                  std::uint8_t options, Outgoing& out) {
  // Five slots fit the most any caller builds: Close's held frame (E1.31 and ArtDmx) and three end
  // packets.
  Packet& packet = out.packets[out.count++];
  E131Data fields;
  fields.cid = source_.cid;
  fields.sourceName = source_.name;
  fields.priority = config_.priority;
  fields.syncAddress = config_.sync.value_or(0);
  // The uint8_t wraps from 255 to 0, as E1.31 sequence numbers do.
  fields.sequence = e131Sequence_++;
  // The force bit is ORed in, so with forceSync the end packets carry both options.
  fields.options = config_.forceSync ? options | kE131ForceSync : options;
  fields.universe = *config_.e131;
  fields.startCode = startCode;
  fields.slots = slots;
  packet.size = BuildE131Data(fields, packet.bytes);
  packet.to = &e131To_;
}

void NetworkOutput::BuildLocked(const Frame& frame, TimePoint now, Outgoing& out) {
  const auto slots = std::span<const std::uint8_t>(frame.slots).first(frame.slotCount);
  if (config_.e131) {
    AddE131Locked(frame.startCode, slots, 0, out);
    streaming_ = true;
  }
  if (config_.artnet && frame.startCode == 0) {
    Packet& packet = out.packets[out.count++];
    // The Art-Net sequence skips 0: 255 is followed by 1.
    if (++artnetSequence_ == 0) artnetSequence_ = 1;
    ArtDmx fields;
    fields.sequence = artnetSequence_;
    // Only the low byte of the card universe fits the physical field.
    fields.physical = static_cast<std::uint8_t>(frame.universe);
    fields.portAddress = *config_.artnet;
    fields.slots = slots;
    packet.size = BuildArtDmx(fields, packet.bytes);
    packet.to = &artnetTo_;
  }
  // Counting from the later of the last due time and now keeps a pause from earning a burst.
  // Example: due 50, frame at 40 ms gives due 75; after silence, a frame at 200 ms gives due 225.
  due_ = std::max(due_.value_or(now), now) + period_;
  last_ = frame;
  ++framesSent_;
}

void NetworkOutput::BuildEndLocked(Outgoing& out) {
  // The end packets repeat the last frame's start code and levels.
  const auto slots = std::span<const std::uint8_t>(last_->slots).first(last_->slotCount);
  for (int i = 0; i < 3; ++i) AddE131Locked(last_->startCode, slots, kE131StreamTerminated, out);
  streaming_ = false;
  ++streamEnds_;
}

void NetworkOutput::Deliver(const Outgoing& out) {
  std::array<TickBatch::Packet, std::tuple_size_v<decltype(out.packets)>> packets;
  for (int i = 0; i < out.count; ++i) {
    const Packet& packet = out.packets[i];
    packets[i] = {std::span(packet.bytes).first(packet.size), *packet.to};
  }
  const auto handed = std::span(packets).first(out.count);
  // An empty Outgoing neither sends nor marks anything.
  if (handed.empty()) return;
  if (batch_) {
    // With a batch, the packets may wait for the open tick; without one they leave now. counts_
    // tallies sent and refused datagrams either way.
    batch_->Send(sendMutex_, sender_, handed, counts_);
  } else {
    TickBatch::SendNow(sender_, handed, counts_);
  }
  MarkSync(out);
}

void NetworkOutput::MarkSync(const Outgoing& out) {
  bool e131 = false, artnet = false;
  for (int i = 0; i < out.count; ++i) {
    (out.packets[i].to == &e131To_ ? e131 : artnet) = true;
  }
  e131 = e131 && sync_.e131;
  artnet = artnet && sync_.artnet;
  if (!e131 && !artnet) return;
  // The groups learn whether the packets wait in an open tick; when they left at once, wakeup
  // prompts the pacer to send the sync packet.
  const bool inTick = batch_ && batch_->OpenOnThisThread();
  if (e131) sync_.e131->Mark(e131SyncMember_, inTick);
  if (artnet) sync_.artnet->Mark(artnetSyncMember_, inTick);
  // Sent at once: the pacer sends the sync packet right after.
  if (!inTick && wakeup_) wakeup_();
}

OutputStats NetworkOutput::Stats() const {
  OutputStats stats;
  stats.e131 = config_.e131;
  stats.artnet = config_.artnet;
  stats.destinations = destinations_;
  // The atomic counts are read without mutex_, so they need not match the moment of the counters
  // read under it.
  stats.packetsSent = counts_.sent.load(std::memory_order_relaxed);
  stats.sendErrors = counts_.refused.load(std::memory_order_relaxed);
  MutexLock lock(mutex_);
  stats.framesSent = framesSent_;
  stats.framesReplaced = framesReplaced_;
  stats.streamEnds = streamEnds_;
  stats.streaming = streaming_;
  if (sync_.e131) {
    stats.syncUniverse = sync_.e131->universe();
    stats.syncPacketsSent = sync_.e131->PacketsSent();
  }
  return stats;
}

}  // namespace kepdmx33
