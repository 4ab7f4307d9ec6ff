// A card universe's frames as network packets: destinations, sequence numbers,
// the rate cap and the end of a stream, on a hand-moved clock.
#include "net/network_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/net/net_test_support.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::At;
using test::Datagram;

// The period of the default cap, 44 frames per second.
constexpr std::chrono::nanoseconds kPeriod{22727272};

constexpr Cid kCid = {0xC1, 0xD0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Frame MakeFrame(int slots, std::uint8_t first, std::uint8_t startCode = 0) {
  Frame frame;
  frame.address = 256;
  frame.universe = 1;
  frame.startCode = startCode;
  frame.slotCount = slots;
  for (int i = 0; i < slots; ++i) frame.slots[i] = static_cast<std::uint8_t>(first + i);
  return frame;
}

E131Data E131Of(const Datagram& datagram) {
  E131Data data;
  EXPECT_EQ(ParseE131Data(datagram.bytes, data), E131Refusal::kNone);
  return data;
}

ArtDmx ArtDmxOf(const Datagram& datagram) {
  ArtDmx dmx;
  EXPECT_EQ(ParseArtDmx(datagram.bytes, dmx), ArtNetRefusal::kNone);
  return dmx;
}

class NetworkOutputTest : public ::testing::Test {
 protected:
  NetworkOutput& Make(OutputConfig config) {
    config.address = 256;
    config.universe = 1;
    output_ = std::make_unique<NetworkOutput>(config, SourceIdentity{kCid, "stage left"}, sender,
                                              clock, [this] { ++wakeups; });
    return *output_;
  }

  static OutputConfig E131Unicast(std::uint16_t universe = 7) {
    OutputConfig config;
    config.e131 = universe;
    config.e131Unicast = {*ParseIpv4("127.0.0.1")};
    return config;
  }

  test::ManualNetClock clock;
  test::RecordingSender sender;
  int wakeups = 0;

 private:
  std::unique_ptr<NetworkOutput> output_;
};

TEST_F(NetworkOutputTest, EachFrameIsOnePacketPerProtocolAndDestination) {
  OutputConfig config;
  config.e131 = 7;
  config.e131Unicast = {*ParseIpv4("127.0.0.1"), *ParseIpv4("127.0.0.2")};
  config.priority = 120;
  config.artnet = 0x0102;
  config.artnetUnicast = {*ParseIpv4("127.0.0.3")};
  NetworkOutput& output = Make(config);

  output.OnFrame(MakeFrame(3, 10));
  auto sent = sender.Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].to, At("127.0.0.1", 5568));
  EXPECT_EQ(sent[1].to, At("127.0.0.2", 5568));
  EXPECT_EQ(sent[2].to, At("127.0.0.3", 6454));
  EXPECT_EQ(sent[0].bytes, sent[1].bytes);
  const E131Data e131 = E131Of(sent[0]);
  EXPECT_EQ(e131.cid, kCid);
  EXPECT_EQ(e131.sourceName, "stage left");
  EXPECT_EQ(e131.priority, 120);
  EXPECT_EQ(e131.universe, 7);
  EXPECT_EQ(e131.sequence, 0);
  EXPECT_EQ(e131.options, 0);
  EXPECT_EQ(e131.startCode, 0);
  EXPECT_EQ(std::vector(e131.slots.begin(), e131.slots.end()),
            (std::vector<std::uint8_t>{10, 11, 12}));
  const ArtDmx dmx = ArtDmxOf(sent[2]);
  EXPECT_EQ(dmx.portAddress, 0x0102);
  EXPECT_EQ(dmx.sequence, 1);
  EXPECT_EQ(dmx.physical, 1);  // the card's universe
  EXPECT_EQ(std::vector(dmx.slots.begin(), dmx.slots.end()),
            (std::vector<std::uint8_t>{10, 11, 12, 0}));

  clock.Advance(25ms);
  output.OnFrame(MakeFrame(512, 0));
  sent = sender.Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes.size(), 638u);
  EXPECT_EQ(E131Of(sent[0]).sequence, 1);
  EXPECT_EQ(ArtDmxOf(sent[2]).sequence, 2);

  const OutputStats stats = output.Stats();
  EXPECT_EQ(stats.destinations,
            "E1.31 7 -> 127.0.0.1:5568 127.0.0.2:5568; Art-Net 258 -> 127.0.0.3:6454");
  EXPECT_EQ(stats.framesSent, 2u);
  EXPECT_EQ(stats.packetsSent, 6u);
  EXPECT_EQ(stats.sendErrors, 0u);
  EXPECT_TRUE(stats.streaming);
}

TEST_F(NetworkOutputTest, MulticastToTheUniversesGroupWithoutHosts) {
  OutputConfig config;
  config.e131 = 300;
  NetworkOutput& output = Make(config);
  output.OnFrame(MakeFrame(1, 1));
  const auto sent = sender.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, At("239.255.1.44", 5568));
  EXPECT_EQ(output.Stats().destinations, "E1.31 300 -> 239.255.1.44:5568");
}

TEST_F(NetworkOutputTest, SequenceNumbersWrapArtNetSkippingZero) {
  OutputConfig config = E131Unicast();
  config.artnet = 1;
  config.artnetUnicast = {*ParseIpv4("127.0.0.1")};
  NetworkOutput& output = Make(config);
  std::vector<int> e131, artnet;
  for (int i = 0; i < 300; ++i) {
    output.OnFrame(MakeFrame(2, 0));
    for (const Datagram& d : sender.Take()) {
      if (d.to.port == 5568) e131.push_back(E131Of(d).sequence);
      if (d.to.port == 6454) artnet.push_back(ArtDmxOf(d).sequence);
    }
    clock.Advance(23ms);
  }
  ASSERT_EQ(e131.size(), 300u);
  ASSERT_EQ(artnet.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(e131[i], i % 256);
    EXPECT_EQ(artnet[i], i % 255 + 1);
  }
}

TEST_F(NetworkOutputTest, OtherStartCodesGoOutAsE131Only) {
  OutputConfig config = E131Unicast();
  config.artnet = 1;
  config.artnetUnicast = {*ParseIpv4("127.0.0.1")};
  NetworkOutput& output = Make(config);
  output.OnFrame(MakeFrame(4, 1, 0xDD));
  const auto sent = sender.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(E131Of(sent[0]).startCode, 0xDD);
}

TEST_F(NetworkOutputTest, RateCapHoldsTheNewestFrameUntilItsTime) {
  NetworkOutput& output = Make(E131Unicast());  // 44 per second: 22.7 ms apart
  output.OnFrame(MakeFrame(1, 1));
  EXPECT_EQ(sender.Take().size(), 1u);

  // Up to half a period (11.4 ms) early a frame may leave; these come sooner.
  clock.Advance(4ms);
  output.OnFrame(MakeFrame(1, 2));
  clock.Advance(4ms);
  output.OnFrame(MakeFrame(1, 3));  // replaces the held one
  EXPECT_TRUE(sender.Take().empty());
  EXPECT_EQ(wakeups, 1);  // once, when the first frame was held

  clock.Advance(2ms);
  const auto due = output.Poll(true);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(*due - clock.Now(), kPeriod / 2 - 10ms);
  EXPECT_TRUE(sender.Take().empty());

  clock.Advance(2ms);  // 12 ms after the first
  EXPECT_FALSE(output.Poll(true).has_value());
  auto sent = sender.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(E131Of(sent[0]).slots[0], 3);
  EXPECT_EQ(E131Of(sent[0]).sequence, 1);

  const OutputStats stats = output.Stats();
  EXPECT_EQ(stats.framesSent, 2u);
  EXPECT_EQ(stats.framesReplaced, 1u);
}

// A refresh a little slower than the cap (a 23 ms tick against 44 per second)
// whose ticks come early and late: every frame leaves as it comes.
TEST_F(NetworkOutputTest, AJitteryRefreshBelowTheCapSendsEveryFrameAtOnce) {
  struct Case {
    const char* name;
    std::function<std::chrono::microseconds(int)> jitter;  // of frame n, off its 23 ms grid
  };
  const Case cases[] = {
      {"steady", [](int) { return 0us; }},
      {"early and late by turns", [](int n) { return n % 2 ? 5500us : -5500us; }},
      {"scattered", [](int n) { return std::chrono::microseconds((n * 7919 % 10001) - 5000); }},
      {"a run of late ticks, then early ones",
       [](int n) { return n % 40 < 20 ? 5000us : -5000us; }},
      {"one tick 11 ms late", [](int n) { return n == 10 ? 11000us : 0us; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkOutput& output = Make(E131Unicast());
    std::chrono::microseconds at{0};
    for (int n = 0; n < 2000; ++n) {
      const std::chrono::microseconds next = 23000us * n + c.jitter(n);
      clock.Advance(next - at);
      at = next;
      output.OnFrame(MakeFrame(1, static_cast<std::uint8_t>(n)));
      ASSERT_EQ(sender.Take().size(), 1u) << "frame " << n;
    }
    EXPECT_EQ(output.Stats().framesReplaced, 0u);
    EXPECT_EQ(wakeups, 0);
  }
}

// Frames at exactly the cap's rate, one of them late: a late frame sets when
// the next is due from itself, so the ones after it come early by its delay.
// Up to half a period that is within the cap's room and they all leave at once;
// later than that, the next frame would follow it by less than half a period,
// and the cap holds the next ones to one period apart.
TEST_F(NetworkOutputTest, ALateFrameHoldsNoFrameOnTimeWithinHalfAPeriod) {
  for (const std::chrono::nanoseconds late : {2900000ns, kPeriod / 2, kPeriod / 2 + 1ms}) {
    SCOPED_TRACE(late.count());
    NetworkOutput& output = Make(E131Unicast());
    std::chrono::nanoseconds at{0};
    int held = 0;
    for (int n = 0; n < 50; ++n) {
      const std::chrono::nanoseconds next = kPeriod * n + (n == 10 ? late : 0ns);
      clock.Advance(next - at);
      at = next;
      output.OnFrame(MakeFrame(1, static_cast<std::uint8_t>(n)));
      if (sender.Take().empty()) ++held;
      // The pacer sends a held frame at its time, before the next comes.
      if (const auto due = output.Poll(true)) {
        const auto wait = *due - clock.Now();
        clock.Advance(wait);
        at += wait;
        output.Poll(true);
        EXPECT_EQ(sender.Take().size(), 1u) << "frame " << n;
      }
    }
    EXPECT_EQ(held, late <= kPeriod / 2 ? 0 : 39);
    EXPECT_EQ(output.Stats().framesReplaced, 0u);
  }
}

// Frames faster than the cap, each followed by the pacer's poll: the times at
// which frames left.
std::vector<NetClock::TimePoint> OfferFrames(NetworkOutput& output, test::ManualNetClock& clock,
                                             test::RecordingSender& sender,
                                             std::chrono::microseconds every,
                                             std::chrono::seconds during) {
  std::vector<NetClock::TimePoint> sent;
  for (std::chrono::microseconds at{0}; at < during; at += every) {
    output.OnFrame(MakeFrame(8, 1));
    output.Poll(true);
    for (std::size_t i = sender.Take().size(); i > 0; --i) sent.push_back(clock.Now());
    clock.Advance(every);
  }
  return sent;
}

TEST_F(NetworkOutputTest, FasterFramesLeaveAtTheCap) {
  // Twice the rate; and a card in hardware repeat with short frames.
  for (const std::chrono::microseconds every : {11364us, 1000us}) {
    SCOPED_TRACE(every.count());
    NetworkOutput& output = Make(E131Unicast());
    const auto sent = OfferFrames(output, clock, sender, every, 10s);
    EXPECT_GE(sent.size(), 44u * 10 - 1);
    EXPECT_LE(sent.size(), 44u * 10 + 1);
    // Every frame offered went out or was replaced by a newer one (the last
    // may still be held).
    const OutputStats stats = output.Stats();
    const std::uint64_t offered = (10s - 1us) / every + 1;
    EXPECT_GE(stats.framesSent + stats.framesReplaced + 1, offered);
    EXPECT_LE(stats.framesSent + stats.framesReplaced, offered);
    EXPECT_EQ(stats.framesSent, sent.size());
  }
}

// However long the output was idle or slow, a flood of frames gets one frame
// out at once and one more half a period later; after that, one a period.
TEST_F(NetworkOutputTest, ABurstGetsNoMoreThanHalfAPeriodAhead) {
  NetworkOutput& output = Make(E131Unicast());
  const auto idle = OfferFrames(output, clock, sender, 100ms, 10s);
  EXPECT_EQ(idle.size(), 100u);
  clock.Advance(5s);
  const auto sent = OfferFrames(output, clock, sender, 100us, 2s);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_LT(sent[1] - sent[0], kPeriod / 2 + 100us);
  EXPECT_GE(sent[2] - sent[0], kPeriod * 3 / 2);
  // In any span from the i-th frame sent to the j-th, at most 1 + (span +
  // half a period) / period frames.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    for (std::size_t j = i + 1; j < sent.size(); ++j) {
      ASSERT_LE(static_cast<double>(j - i) * kPeriod.count(),
                static_cast<double>((sent[j] - sent[i] + kPeriod / 2).count()))
          << i << " to " << j;
    }
  }
}

TEST_F(NetworkOutputTest, StreamEndsWhenTheCardStaysStoppedFor2500Ms) {
  NetworkOutput& output = Make(E131Unicast());
  output.OnFrame(MakeFrame(2, 40));
  sender.Take();

  // A single card stops and starts with every refresh: never an end.
  for (int i = 0; i < 10; ++i) {
    clock.Advance(1s);
    output.Poll(i % 2 == 0);
  }
  EXPECT_TRUE(sender.Take().empty());

  clock.Advance(1s);  // last seen running 2 s ago
  output.Poll(false);
  clock.Advance(400ms);
  output.Poll(false);
  EXPECT_TRUE(sender.Take().empty());
  clock.Advance(100ms);
  output.Poll(false);
  auto sent = sender.Take();
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const E131Data data = E131Of(sent[i]);
    EXPECT_EQ(data.options, kE131StreamTerminated);
    EXPECT_EQ(data.sequence, i + 1);
    EXPECT_EQ(data.slots[1], 41);  // the last levels
  }
  EXPECT_FALSE(output.Stats().streaming);
  EXPECT_EQ(output.Stats().streamEnds, 1u);
  clock.Advance(5s);
  output.Poll(false);
  EXPECT_TRUE(sender.Take().empty());  // ended once

  output.OnFrame(MakeFrame(2, 50));  // and starts again
  sent = sender.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(E131Of(sent[0]).options, 0);
  EXPECT_EQ(E131Of(sent[0]).sequence, 4);
}

TEST_F(NetworkOutputTest, CloseEndsTheStreamAndTakesNoMoreFrames) {
  NetworkOutput& output = Make(E131Unicast());
  output.OnFrame(MakeFrame(3, 1));
  clock.Advance(30ms);
  output.OnFrame(MakeFrame(3, 4));
  sender.Take();
  output.Close();
  const auto sent = sender.Take();
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(E131Of(sent[i]).options, kE131StreamTerminated);
    EXPECT_EQ(E131Of(sent[i]).sequence, 2 + i);
    EXPECT_EQ(E131Of(sent[i]).slots[0], 4);
  }
  clock.Advance(1s);
  output.OnFrame(MakeFrame(3, 1));
  output.Poll(false);
  output.Close();
  EXPECT_TRUE(sender.Take().empty());
}

// A frame the cap holds when the output closes is the newest: it leaves, and
// only then does the stream end.
TEST_F(NetworkOutputTest, CloseSendsTheHeldFrameBeforeTheEnd) {
  OutputConfig artnetOnly;
  artnetOnly.artnet = 5;
  artnetOnly.artnetUnicast = {*ParseIpv4("127.0.0.1")};
  OutputConfig both = E131Unicast();
  both.artnet = 5;
  both.artnetUnicast = {*ParseIpv4("127.0.0.1")};
  struct Case {
    const char* name;
    OutputConfig config;
    int ends;  // stream-terminated packets after the held frame's
  };
  const Case cases[] = {
      {"E1.31", E131Unicast(), 3},
      {"Art-Net", artnetOnly, 0},
      {"both", both, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkOutput& output = Make(c.config);
    output.OnFrame(MakeFrame(3, 1));
    clock.Advance(1ms);
    output.OnFrame(MakeFrame(3, 9));  // held by the cap
    const std::size_t first = sender.Take().size();
    output.Close();
    const auto sent = sender.Take();
    ASSERT_EQ(sent.size(), first + c.ends);
    for (std::size_t i = 0; i < first; ++i) {
      const auto& d = sent[i];
      EXPECT_EQ(d.to.port == kE131Port ? E131Of(d).slots[0] : ArtDmxOf(d).slots[0], 9);
    }
    for (std::size_t i = first; i < sent.size(); ++i) {
      EXPECT_EQ(E131Of(sent[i]).options, kE131StreamTerminated);
      EXPECT_EQ(E131Of(sent[i]).slots[0], 9);
    }
    EXPECT_EQ(output.Stats().framesSent, 2u);
    EXPECT_EQ(output.Stats().framesReplaced, 0u);
  }
}

TEST_F(NetworkOutputTest, NothingToEndWithoutAnE131Stream) {
  OutputConfig config;
  config.artnet = 5;
  config.artnetUnicast = {*ParseIpv4("127.0.0.1")};
  NetworkOutput& artnetOnly = Make(config);
  artnetOnly.OnFrame(MakeFrame(2, 1));
  sender.Take();
  artnetOnly.Close();
  EXPECT_TRUE(sender.Take().empty());

  NetworkOutput& silent = Make(E131Unicast());
  clock.Advance(10s);
  silent.Poll(false);
  silent.Close();
  EXPECT_TRUE(sender.Take().empty());
}

TEST_F(NetworkOutputTest, RefusedDatagramsAreCounted) {
  NetworkOutput& output = Make(E131Unicast());
  sender.refuse = true;
  output.OnFrame(MakeFrame(2, 1));
  EXPECT_EQ(output.Stats().sendErrors, 1u);
  EXPECT_EQ(output.Stats().packetsSent, 0u);
}

// A sender that holds the first datagram in SendTo until released, as a slow
// system call would, and keeps the order in which datagrams left.
class StallingSender final : public DatagramSender {
 public:
  bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint&) override {
    std::unique_lock lock(mutex_);
    if (!stalled_) {
      stalled_ = true;
      inside_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      inside_ = false;
    }
    sent_.emplace_back(datagram.begin(), datagram.end());
    changed_.notify_all();
    return true;
  }
  void WaitUntilStalled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_; });
  }
  // Waits up to within for count datagrams to have left; false if they did not.
  bool WaitForSent(std::size_t count, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return sent_.size() >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<E131Data> Sent() {
    std::lock_guard lock(mutex_);
    std::vector<E131Data> packets;
    for (const auto& bytes : sent_) {
      E131Data data;
      EXPECT_EQ(ParseE131Data(bytes, data), E131Refusal::kNone);
      packets.push_back(data);
    }
    return packets;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  bool inside_ = false;
  bool released_ = false;
  std::vector<std::vector<std::uint8_t>> sent_;  // the datagrams' bytes, kept for parsing
};

SourceIdentity Identity() {
  return {kCid, "stage left"};
}

OutputConfig UnicastE131() {
  OutputConfig config;
  config.address = 256;
  config.universe = 1;
  config.e131 = 7;
  config.e131Unicast = {*ParseIpv4("127.0.0.1")};
  return config;
}

// Frames come from the host's thread and the card's worker, held frames from
// the pacer: while one packet is still in the system call, a later one must not
// pass it on the wire.
TEST(NetworkOutputThreads, PacketsLeaveInTheOrderOfTheirSequenceNumbers) {
  test::ManualNetClock clock;
  StallingSender sender;
  NetworkOutput output(UnicastE131(), Identity(), sender, clock);
  std::thread first([&] { output.OnFrame(MakeFrame(1, 1)); });
  sender.WaitUntilStalled();
  clock.Advance(1s);
  std::thread second([&] { output.OnFrame(MakeFrame(1, 2)); });
  // The second frame's packet may not leave while the first is in SendTo.
  EXPECT_FALSE(sender.WaitForSent(1, 200ms));
  sender.Release();
  first.join();
  second.join();
  const auto sent = sender.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sequence, 0);
  EXPECT_EQ(sent[0].slots[0], 1);
  EXPECT_EQ(sent[1].sequence, 1);
  EXPECT_EQ(sent[1].slots[0], 2);
}

// The library unloads while a card's worker is sending: Close returns only
// when that packet has left, and the stream's end comes after it.
TEST(NetworkOutputThreads, CloseWaitsForAPacketInFlightAndEndsTheStreamAfterIt) {
  test::ManualNetClock clock;
  StallingSender sender;
  NetworkOutput output(UnicastE131(), Identity(), sender, clock);
  std::thread worker([&] { output.OnFrame(MakeFrame(1, 5)); });
  sender.WaitUntilStalled();
  std::atomic<bool> closed{false};
  std::thread unloading([&] {
    output.Close();
    closed = true;
  });
  EXPECT_FALSE(sender.WaitForSent(1, 200ms));
  EXPECT_FALSE(closed);  // the packet is still in flight
  sender.Release();
  worker.join();
  unloading.join();
  const auto sent = sender.Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].options, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[i].sequence, i);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(sent[i].options, kE131StreamTerminated);
}

}  // namespace
}  // namespace kepdmx33
