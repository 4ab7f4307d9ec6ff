// A refresh tick's packets in the tick batch: they wait until the tick ends and
// leave in one batch per sender; packets of other threads never pass them;
// closing an output sends them.
#include "net/tick_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/net/net_test_support.h"
#include "net/network_output.h"
#include "protocol/e131_packet.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::At;

// What reached the wire through one sender, in order: each datagram's E1.31
// universe and sequence number, and how it left.
struct OnWire {
  std::uint16_t universe = 0;
  std::uint8_t sequence = 0;
  std::uint8_t options = 0;
  Endpoint to;
  int batch = 0;  // 0: alone (SendTo); n: in the n-th SendBatch
  bool operator==(const OnWire&) const = default;
};

class WireSender final : public DatagramSender {
 public:
  bool SendTo(std::span<const std::uint8_t> datagram, const Endpoint& to) override {
    std::lock_guard lock(mutex_);
    return Record(datagram, to, 0);
  }
  void SendBatch(std::span<BatchDatagram> datagrams) override {
    std::lock_guard lock(mutex_);
    ++batches_;
    for (BatchDatagram& datagram : datagrams) {
      datagram.sent = Record(datagram.bytes, datagram.to, batches_);
    }
  }
  std::vector<OnWire> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(wire_, {});
  }
  Endpoint refuse;  // datagrams to it are refused

 private:
  bool Record(std::span<const std::uint8_t> datagram, const Endpoint& to, int batch) {
    E131Data data;
    EXPECT_EQ(ParseE131Data(datagram, data), E131Refusal::kNone);
    wire_.push_back({data.universe, data.sequence, data.options, to, batch});
    return !(to == refuse);
  }

  std::mutex mutex_;
  std::vector<OnWire> wire_;
  int batches_ = 0;
};

class TickBatchTest : public ::testing::Test {
 protected:
  // An E1.31 output of the universe to these hosts, through sender and the batch.
  NetworkOutput& Output(WireSender& sender, std::uint16_t universe,
                        const std::vector<const char*>& hosts = {"127.0.0.1"}) {
    OutputConfig config;
    config.address = 256;
    config.universe = 0;
    config.e131 = universe;
    for (const char* host : hosts) config.e131Unicast.push_back(*ParseIpv4(host));
    outputs_.push_back(std::make_unique<NetworkOutput>(
        config, SourceIdentity{}, sender, clock, std::function<void()>{}, NetPorts{}, &batch));
    return *outputs_.back();
  }

  // A frame to each output, a period after the last, so the rate cap lets it go.
  static void Transmit(NetworkOutput& output) {
    Frame frame;
    frame.slotCount = 4;
    output.OnFrame(frame);
  }
  void NextPeriod() { clock.Advance(25ms); }

  // What leaves on another thread, as a card's worker or the pacer sends.
  static void OnOtherThread(const std::function<void()>& body) { std::thread(body).join(); }

  static OnWire Sent(std::uint16_t universe, std::uint8_t sequence, int batch,
                     const char* to = "127.0.0.1", std::uint8_t options = 0) {
    return {universe, sequence, options, At(to, kE131Port), batch};
  }

  test::ManualNetClock clock;
  TickBatch batch;
  WireSender a, b;

 private:
  std::vector<std::unique_ptr<NetworkOutput>> outputs_;
};

TEST_F(TickBatchTest, ATicksPacketsLeaveAtItsEndInOneBatchPerSender) {
  NetworkOutput& one = Output(a, 1, {"127.0.0.1", "127.0.0.2"});
  NetworkOutput& two = Output(a, 2);
  NetworkOutput& three = Output(b, 3);
  a.refuse = At("127.0.0.2", kE131Port);

  batch.Begin();
  batch.Begin();  // again: changes nothing
  Transmit(one);
  Transmit(three);
  Transmit(two);
  NextPeriod();
  Transmit(one);
  EXPECT_TRUE(a.Take().empty());
  EXPECT_TRUE(b.Take().empty());
  EXPECT_EQ(one.Stats().packetsSent, 0u);  // counted as they leave

  batch.End();
  EXPECT_EQ(a.Take(), (std::vector<OnWire>{Sent(1, 0, 1), Sent(1, 0, 1, "127.0.0.2"), Sent(2, 0, 1),
                                           Sent(1, 1, 1), Sent(1, 1, 1, "127.0.0.2")}));
  EXPECT_EQ(b.Take(), (std::vector<OnWire>{Sent(3, 0, 1)}));
  EXPECT_EQ(one.Stats().packetsSent, 2u);
  EXPECT_EQ(one.Stats().sendErrors, 2u);
  EXPECT_EQ(two.Stats().packetsSent, 1u);
  EXPECT_EQ(three.Stats().packetsSent, 1u);

  batch.End();  // nothing more; and the next frames leave at once
  EXPECT_TRUE(a.Take().empty());
  NextPeriod();
  Transmit(two);
  EXPECT_EQ(a.Take(), (std::vector<OnWire>{Sent(2, 1, 0)}));
}

// A card's worker or the pacer sends on an output whose packets wait: they
// leave first, with the rest of the batch. Other threads' packets on outputs
// with nothing waiting leave at once and leave the batch alone; those threads
// can neither end the tick nor open one of their own.
TEST_F(TickBatchTest, AnotherThreadsPacketsNeverPassTheWaitingOnes) {
  NetworkOutput& one = Output(a, 1);
  NetworkOutput& two = Output(a, 2);
  NetworkOutput& three = Output(a, 3);
  batch.Begin();
  Transmit(one);
  Transmit(two);
  NextPeriod();
  OnOtherThread([&] {
    batch.Begin();
    Transmit(three);
    batch.End();
  });
  EXPECT_EQ(a.Take(), (std::vector<OnWire>{Sent(3, 0, 0)}));

  OnOtherThread([&] { Transmit(one); });
  EXPECT_EQ(a.Take(), (std::vector<OnWire>{Sent(1, 0, 1), Sent(2, 0, 1), Sent(1, 1, 0)}));

  Transmit(two);  // the tick goes on
  EXPECT_TRUE(a.Take().empty());
  batch.End();
  EXPECT_EQ(a.Take(), (std::vector<OnWire>{Sent(2, 1, 2)}));
}

// Closing ends the stream after what waits, on the ticking thread as on
// another; then nothing of the output waits in the batch.
TEST_F(TickBatchTest, CloseSendsWhatWaits) {
  for (const bool onTickingThread : {true, false}) {
    SCOPED_TRACE(onTickingThread ? "closed on the ticking thread" : "closed on another thread");
    NetworkOutput& output = Output(a, 1);
    NetworkOutput& other = Output(b, 2);
    batch.Begin();
    Transmit(output);
    Transmit(other);
    if (onTickingThread) {
      output.Close();
    } else {
      OnOtherThread([&] { output.Close(); });
    }
    const int ends = onTickingThread ? 1 : 0;  // in the batch, or alone after it
    const std::vector<OnWire> sent = a.Take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].options, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(sent[i].sequence, i);
      if (i > 0) {
        EXPECT_EQ(sent[i], Sent(1, i, ends, "127.0.0.1", kE131StreamTerminated));
      }
    }
    EXPECT_EQ(b.Take().size(), 1u);  // the whole batch went
    batch.End();
    EXPECT_TRUE(a.Take().empty());
    EXPECT_TRUE(b.Take().empty());
    NextPeriod();
  }
}

// The ticking thread and a card's worker send on the same outputs over and
// over: on the wire each output's sequence numbers follow one another.
TEST_F(TickBatchTest, TicksAndAWorkerKeepEachOutputsOrder) {
  constexpr int kTicks = 2000;
  NetworkOutput& one = Output(a, 1);
  NetworkOutput& two = Output(a, 2);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      clock.Advance(25ms);
      Transmit(one);
    }
  });
  for (int tick = 0; tick < kTicks; ++tick) {
    batch.Begin();
    clock.Advance(25ms);
    Transmit(one);
    Transmit(two);
    batch.End();
  }
  stop = true;
  worker.join();
  std::uint8_t next[3] = {0, 0, 0};
  for (const OnWire& sent : a.Take()) {
    ASSERT_EQ(sent.sequence, next[sent.universe]) << "universe " << sent.universe;
    ++next[sent.universe];
  }
  EXPECT_EQ(next[2], kTicks % 256);
}

}  // namespace
}  // namespace kepdmx33
