// The control over virtual cards: what the application sends is what the cards
// hold and transmit, also while application threads and a real timer race.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "card/latest_frame_sink.h"
#include "card/recorder_sink.h"
#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "platform/posix_timer.h"
#include "refresh/refresh_engine.h"
#include "rig/rig.h"
#include "support/fake_host.h"
#include "support/manual_timer.h"
#include "support/rig_driver.h"

namespace kepdmx::test {
namespace {

using kepdmx33::CardModel;

// A rig of initialised cards (own image in memory) and a new control whose
// tables name them as initialisation leaves them, blocks marked.
class RigTest : public ::testing::Test {
 protected:
  struct Placed {
    std::int16_t address;
    CardModel model;
    kepdmx33::CardBehaviour behaviour = kepdmx33::CardBehaviour::kFast;
  };

  void Build(TimerService& timer, const std::vector<Placed>& placed) {
    std::vector<kepdmx33::CardConfig> configs;
    for (const Placed& p : placed) configs.push_back({p.address, p.model, true, p.behaviour});
    rig = std::make_unique<kepdmx33::Rig>(configs);
    rig->AddSinkToAll(sink);
    driver = std::make_unique<RigDriver>(*rig);
    runtime = std::make_unique<Runtime>(*driver, timer, sysdir);
    dmx = std::make_unique<DMX>(*runtime, host);
    dmx->UserControl_Initialize();
    dmx->UserControl_InitProperties();
    ModDMX& m = ModuleOf(*runtime);
    int u = 0;
    for (const Placed& p : placed) {
      const int universes = p.model == CardModel::kD2 ? 2 : 1;
      for (int i = 0; i < universes; ++i, ++u) {
        m.cards.CardAddress[u] = p.address;
        m.cardState.Identify(u, kepdmx33::TypeCode(p.model), p.address);
        m.settings.ParamsDirty[u] = 1;
      }
      if (p.model == CardModel::kD2) rig->DMXResOff(p.address);  // runs from its initialisation
    }
    m.cards.UniverseCount = static_cast<std::uint8_t>(u);
  }

  ModDMX& m() { return ModuleOf(*runtime); }

  std::shared_ptr<kepdmx33::LatestFrameSink> sink = std::make_shared<kepdmx33::LatestFrameSink>();
  std::unique_ptr<kepdmx33::Rig> rig;
  std::unique_ptr<RigDriver> driver;
  FixedSystemDirectory sysdir;
  std::unique_ptr<Runtime> runtime;
  FakeHost host;
  std::unique_ptr<DMX> dmx;
};

TEST_F(RigTest, SendIsTransmittedAfterOneTick) {
  ManualTimer timer;
  Build(timer, {{256, CardModel::kA12}});
  EXPECT_EQ(dmx->Send(0, 10, 255), 255);
  TimerTick(*runtime);

  const auto frame = sink->last(256, 0);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->slots[10], 255);
  EXPECT_EQ(std::count(frame->slots.begin(), frame->slots.end(), 0), card::kChannels - 1);
  EXPECT_EQ(frame->breakUs, 88.0);
  EXPECT_EQ(frame->startCode, 0);
  EXPECT_EQ(frame->slotCount, 512);
  EXPECT_EQ(m().tickDiagnostics.errors, 0u);
}

// An emulated single card's program takes the whole frame time to send what a
// start asks for. The refresh restarts it every 23 ms (IntervalTime), which
// leaves 0.2 ms after the default frame and the program's start, less than a
// timer thread's wake-ups may vary; commits may come half a frame early. Each
// restart still comes after the frame is out: one whole frame per tick.
TEST_F(RigTest, AnEmulatedSingleCardSendsAWholeFrameForEveryTick) {
  PosixTimerService timer;
  Build(timer, {{256, CardModel::kD2}, {288, CardModel::kA12, kepdmx33::CardBehaviour::kEmulated}});
  auto recorder = std::make_shared<kepdmx33::RecorderSink>();
  rig->Card(288)->AddSink(recorder);
  dmx->Send(2, 0, 200);
  dmx->IntervalTime(23);
  dmx->Enabled(kTrue);  // the refresh timer, in run mode
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto ticks = [&] { return m().tickDiagnostics.ticks.load(); };
  while (ticks() < 25 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Commits at the frame rate, some of them early.
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 14000 : 22700));
    dmx->Send(2, 1, static_cast<std::uint8_t>(i));
    runtime->CommitFrame();
  }
  dmx->Enabled(kFalse);
  const std::uint64_t ran = ticks();
  rig->DMXStop(288);  // what the card finished is handed on

  EXPECT_EQ(m().tickDiagnostics.errors, 0u);
  const std::vector<kepdmx33::Frame> frames = recorder->frames();
  EXPECT_GE(frames.size() + 1, ran) << "frames cut short by a restart";
  for (const kepdmx33::Frame& frame : frames) {
    ASSERT_EQ(frame.slotCount, card::kChannels);
    ASSERT_EQ(frame.slots[0], 200);
  }
}

// Application threads send, receive and set while a 2 ms timer ticks over a
// dual card and two single cards. Once all is quiet and one more tick has run,
// every card holds and transmits the last level of every channel: no mark was
// lost on the way.
TEST_F(RigTest, LevelsAndSettingsSurviveConcurrentTicks) {
  PosixTimerService timer;
  Build(timer, {{256, CardModel::kD2}, {288, CardModel::kA12}, {320, CardModel::kA16}});
  constexpr int kUniversesUsed = 4;  // D2: 0 and 1, A12: 2, A16: 3
  constexpr int kSenders = 2;
  constexpr std::uint64_t kTicks = 100;
  constexpr std::uint8_t kFinalStartCode = 42;

  rig->CountCalls();  // the late Sends below follow a tick by its driver calls
  const TimerHandle handle =
      timer.StartPeriodic(std::chrono::milliseconds(2), [this] { TimerTick(*runtime); });
  ASSERT_NE(handle, TimerHandle::kNone);

  // Enough ticks for the threads to meet them often; the clock limit only keeps a
  // broken build from hanging.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto running = [&] {
    return m().tickDiagnostics.ticks.load() < kTicks && std::chrono::steady_clock::now() < limit;
  };

  // Each sender owns every kSenders-th channel, so the last level of each
  // channel is the one its sender stored last.
  using Levels = std::array<std::array<std::uint8_t, card::kChannels>, kUniversesUsed>;
  std::vector<Levels> last(kSenders, Levels{});
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      std::uint8_t v = 1;
      while (running()) {
        for (int u = 0; u < kUniversesUsed; ++u) {
          for (int ch = s; ch < card::kChannels; ch += kSenders) {
            v = static_cast<std::uint8_t>(v * 13 + 7);
            dmx->Send(static_cast<std::uint8_t>(u), static_cast<std::int16_t>(ch), v);
            last[s][u][ch] = v;
          }
        }
      }
    });
  }
  threads.emplace_back([&] {
    unsigned n = 0;
    while (running()) {
      for (int u = 0; u < kUniversesUsed; ++u) {
        dmx->Receive(static_cast<std::uint8_t>(u), static_cast<std::int16_t>(n++ % 512));
      }
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // the only thread that talks to the host
    std::uint8_t v = 0;
    while (running()) {
      ++v;
      dmx->Softrepeat(v % 3 == 0 ? kFalse : kTrue);  // direct mode now and then
      dmx->Startbyte(v);
      dmx->IdleTime(v);
      dmx->Interdigit_Time(static_cast<std::uint8_t>(v % 20));  // frames stay in 16 bits
      dmx->Startsync(static_cast<std::uint8_t>(64 + v % 100));
      dmx->IntervalTime(50);
      std::this_thread::yield();
    }
    dmx->Softrepeat(kTrue);
    dmx->Startbyte(kFinalStartCode);
    dmx->Interdigit_Time(0);
  });
  for (auto& t : threads) t.join();

  // Late Sends aimed into the dual card's cycle: a first Send marks the card,
  // and once the next tick is writing its levels (the driver calls show how far
  // it is) a second one stores a channel that the cycle has already passed. Each
  // reaches the card by the end of the next full tick.
  auto waitUntil = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  };
  for (int round = 1; round <= 30; ++round) {
    const std::uint64_t ticks = m().tickDiagnostics.ticks.load();
    waitUntil([&] { return m().tickDiagnostics.ticks.load() > ticks; });  // between ticks
    const auto level = static_cast<std::uint8_t>(round);
    dmx->Send(0, 1, level);
    last[1][0][1] = level;
    const std::uint64_t calls = rig->callCount();
    waitUntil([&] { return rig->callCount() >= calls + 200; });  // at about channel 100
    dmx->Send(0, 0, level);
    last[0][0][0] = level;
    const std::uint64_t sent = m().tickDiagnostics.ticks.load();
    waitUntil([&] { return m().tickDiagnostics.ticks.load() >= sent + 2; });
    ASSERT_EQ(rig->Card(256)->Read(card::kOutput), level) << "round " << round;
  }
  EXPECT_TRUE(timer.Stop(handle));  // waits for a tick in progress

  // An A16 card that a Receive turned to receiving transmits nothing until a
  // Send turns it back, which the direction handshake completes within two ticks.
  for (int round = 0; round < 2; ++round) {
    dmx->Send(3, 0, last[0][3][0]);
    TimerTick(*runtime);
  }
  TimerTick(*runtime);

  EXPECT_EQ(m().tickDiagnostics.errors, 0u);
  struct Universe {
    int u;
    std::int16_t address;
    int cardUniverse;
    int base;
  };
  for (const Universe& x :
       {Universe{0, 256, 0, card::kOutput}, Universe{1, 256, 1, card::kOutputSecond},
        Universe{2, 288, 0, card::kOutput}, Universe{3, 320, 0, card::kOutput}}) {
    const auto frame = sink->last(x.address, x.cardUniverse);
    ASSERT_TRUE(frame.has_value()) << "universe " << x.u;
    EXPECT_EQ(frame->startCode, kFinalStartCode) << "universe " << x.u;
    for (int ch = 0; ch < card::kChannels; ++ch) {
      const std::uint8_t expected = last[ch % kSenders][x.u][ch];
      ASSERT_EQ(rig->Card(x.address)->Read(x.base + ch), expected)
          << "universe " << x.u << " channel " << ch;
      ASSERT_EQ(frame->slots[ch], expected) << "universe " << x.u << " channel " << ch;
    }
  }
}

}  // namespace
}  // namespace kepdmx::test
