// Emulated cards: the card programs run on the MCS-51 core against a clock the
// test steps, and what they do shows as the fast cards show it: the type report,
// frames with the levels written, hardware repeat at the block's frame period,
// both universes of the dual card, levels received into memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "card/recorder_sink.h"
#include "driver/card/card_test_support.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::card::kOutput;
using test::card::kOutputSecond;

struct EmulatedCard {
  explicit EmulatedCard(CardModel model)
      : card(256, model, clock, CardBehaviour::kEmulated),
        recorder(std::make_shared<RecorderSink>()) {
    card.AddSink(recorder);
  }
  // An initialised card: its own image, a block and the test pattern.
  void Ready(bool hardwareRepeat, int slots, std::uint8_t startCode = 0) {
    card.InstallOwnImage();
    block = test::Block(card.model(), hardwareRepeat, slots, startCode);
    test::WriteBlock(card, block);
    test::WriteLevels(card, kOutput, 0);
    if (card.model() == CardModel::kD2) test::WriteLevels(card, kOutputSecond, 1);
  }
  // Moves the card time on; returns once the core has caught up with it.
  void Step(std::chrono::steady_clock::duration by) {
    clock.Advance(by);
    clock.AwaitSleepers(1);
  }
  // The frame the fast card sends for the block, with the block's nominal times.
  Frame Nominal() const { return DecodeFrame(card.model(), block); }

  ManualCardClock clock;
  VirtualCard card;
  std::shared_ptr<RecorderSink> recorder;
  ParamRows block{};
};

void ExpectPattern(const Frame& frame, int universe, int slots) {
  EXPECT_EQ(frame.address, 256);
  EXPECT_EQ(frame.universe, universe);
  ASSERT_EQ(frame.slotCount, slots);
  for (int ch = 0; ch < slots; ++ch) {
    ASSERT_EQ(frame.slots[ch], test::Level(universe, ch))
        << "universe " << universe << " ch " << ch;
  }
}

const CardModel kModels[] = {CardModel::kA12, CardModel::kA16, CardModel::kD2};

// The identification program copies P1 to the type report on every card; the
// 16 MHz cards' own programs go straight to work and leave it alone.
TEST(EmulatedCard, TheIdentificationProgramReportsTheTypeCodeOnP1) {
  for (CardModel model : kModels) {
    SCOPED_TRACE(ModelName(model));
    EmulatedCard e(model);
    test::LoadImage(e.card, CardModel::kA12);
    e.card.Start();
    e.Step(1ms);
    EXPECT_EQ(e.card.Read(test::card::kTypeReport), TypeCode(model));
  }
}

TEST(EmulatedCard, ABadTypeReportIsWhatP1Shows) {
  EmulatedCard e(CardModel::kA16);
  test::LoadImage(e.card, CardModel::kA12);
  e.card.BadTypeReport(77, FaultRepeat::kOnce);
  e.card.Start();
  e.Step(1ms);
  EXPECT_EQ(e.card.Read(test::card::kTypeReport), 77);
  e.card.Stop();
  e.card.Start();
  e.Step(1ms);
  EXPECT_EQ(e.card.Read(test::card::kTypeReport), TypeCode(CardModel::kA16));
}

TEST(EmulatedCard, BlankMemoryReportsNothingAndSendsNothing) {
  EmulatedCard e(CardModel::kA12);
  e.card.Start();
  e.Step(100ms);
  EXPECT_EQ(e.card.Read(test::card::kTypeReport), 0);
  EXPECT_EQ(e.recorder->size(), 0u);
}

TEST(EmulatedCard, SoftwareRepeatSendsOneFramePerStartWithItsMeasuredTiming) {
  for (CardModel model : {CardModel::kA12, CardModel::kA16}) {
    SCOPED_TRACE(ModelName(model));
    EmulatedCard e(model);
    e.Ready(false, 300, 0x17);
    const auto started = e.clock.Now();
    e.card.Start();
    e.Step(50ms);
    ASSERT_EQ(e.recorder->size(), 1u);
    e.card.Start();  // already running: no new start
    e.Step(50ms);
    EXPECT_EQ(e.recorder->size(), 1u);
    e.card.Stop();
    e.card.Write(kOutput + 5, 222);
    e.card.Start();
    e.Step(50ms);
    ASSERT_EQ(e.recorder->size(), 2u);

    const std::vector<Frame> frames = e.recorder->frames();
    const Frame& first = frames[0];
    EXPECT_EQ(first.startCode, 0x17);
    ExpectPattern(first, 0, 300);
    EXPECT_EQ(frames[1].slots[5], 222);
    EXPECT_GE(first.timestamp, started);
    EXPECT_LT(first.timestamp,
              started + 200us);  // the break begins once the program read the block
    EXPECT_GE(frames[1].timestamp, started + 100ms);

    // The line as measured: the times the block asks for (EmulatedTiming
    // checks them closely), the UART's bit clock moving the slots by up to a bit.
    const Frame nominal = e.Nominal();
    EXPECT_DOUBLE_EQ(first.breakUs, nominal.breakUs);
    EXPECT_GE(first.markAfterBreakUs, 8.0 - 4.0);
    EXPECT_LE(first.markAfterBreakUs, 8.0 + 4.0 + 0.75);
    EXPECT_NEAR(first.slotGapUs, nominal.slotGapUs, 0.1);
  }
}

// The control restarts a single card for each frame, often just as its last
// slot went out: the frame the program finished counts, one the stop cut short
// does not.
TEST(EmulatedCard, AStopKeepsTheFrameTheProgramFinishedAndDropsOneCutShort) {
  for (CardModel model : {CardModel::kA12, CardModel::kA16}) {
    SCOPED_TRACE(ModelName(model));
    EmulatedCard e(model);
    e.Ready(false, 300);
    auto run = [&](std::chrono::nanoseconds length) {
      const auto started = e.clock.Now();
      e.card.Start();
      e.clock.Advance(length);
      e.card.Stop();
      return started;
    };
    const auto started = run(50ms);
    ASSERT_EQ(e.recorder->size(), 1u);
    const Frame first = e.recorder->frames()[0];
    // From the start to the end of the last slot's data bits, and 2 us into its
    // stop bits.
    const double lastDataUs =
        std::chrono::duration<double, std::micro>(first.timestamp - started).count() +
        first.breakUs + first.markAfterBreakUs + 301 * (44 + first.slotGapUs) - first.slotGapUs - 8;
    const auto justAfter =
        std::chrono::nanoseconds(static_cast<std::int64_t>((lastDataUs + 2) * 1000));
    run(justAfter);
    ASSERT_EQ(e.recorder->size(), 2u) << "the frame whose last slot was out";
    ExpectPattern(e.recorder->frames()[1], 0, 300);
    run(justAfter / 2);
    run(justAfter - 50us);
    EXPECT_EQ(e.recorder->size(), 2u) << "frames cut short";
    run(50ms);
    EXPECT_EQ(e.recorder->size(), 3u);
  }
}

TEST(EmulatedCard, HardwareRepeatRunsAtTheBlocksFramePeriodUntilStopped) {
  for (CardModel model : kModels) {
    SCOPED_TRACE(ModelName(model));
    EmulatedCard e(model);
    e.Ready(true, 24);
    if (model == CardModel::kD2) {
      e.card.ResOff();
    } else {
      e.card.Start();
    }
    e.Step(1s);
    e.card.Stop();
    const std::size_t sent = e.recorder->size();
    e.clock.Advance(100ms);
    EXPECT_EQ(e.recorder->size(), sent) << "nothing after the stop";

    const std::vector<Frame> frames = e.recorder->frames();
    const int universes = UniverseCount(model);
    // The frames last the block's nominal period, as the line shows it.
    const double perSecond = static_cast<double>(frames.size()) / universes;
    const double measuredPerSecond = 1e6 / frames[universes].PeriodUs();
    EXPECT_NEAR(perSecond, measuredPerSecond, measuredPerSecond * 0.05);
    EXPECT_NEAR(perSecond, 1e6 / e.Nominal().PeriodUs(), 2.0);  // the last frame still going
    // The stop cuts the last frame of each line short: its slots are those
    // that went out, the last of them perhaps with its missing bits as ones.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const int universe = universes == 2 ? static_cast<int>(i % 2) : 0;
      if (i + universes < frames.size()) {
        ExpectPattern(frames[i], universe, 24);
        continue;
      }
      ASSERT_LE(frames[i].slotCount, 24);
      for (int ch = 0; ch + 1 < frames[i].slotCount; ++ch) {
        EXPECT_EQ(frames[i].slots[ch], test::Level(universe, ch)) << ch;
      }
    }
    // Each frame's time stamp is its break: spaced by the period the line shows.
    ASSERT_GE(frames.size(), 4u);
    const auto spacing = frames[2 * universes].timestamp - frames[universes].timestamp;
    const double spacingUs = std::chrono::duration<double, std::micro>(spacing).count();
    EXPECT_NEAR(spacingUs, 1e6 / perSecond, 1e6 / perSecond * 0.05);
  }
}

// The core's state: cycles and card time since its reset, where the program
// stands, and per line the timing of the last frame it carried, which is the
// timing of the last frame the sinks got.
TEST(EmulatedCard, TheCoreStateFollowsTheCoreAndItsLines) {
  for (CardModel model : kModels) {
    SCOPED_TRACE(ModelName(model));
    EmulatedCard e(model);
    e.Ready(true, 24);
    e.card.Start();
    e.Step(100ms);
    const std::optional<CoreState> core = e.card.CoreSnapshot();
    ASSERT_TRUE(core.has_value());
    EXPECT_EQ(core->clockHz, IsSixteenMHz(model) ? 16'000'000u : 12'000'000u);
    EXPECT_NEAR(core->coreUs, 100'000, 5);
    EXPECT_DOUBLE_EQ(core->coreUs, core->machineCycles * 12e6 / core->clockHz);
    EXPECT_DOUBLE_EQ(core->clockUs, 100'000);
    EXPECT_EQ(core->activity, CoreActivity::kExecuting);
    EXPECT_LT(core->pc, FirmwareImage(model).size());
    EXPECT_EQ(core->universes, UniverseCount(model));

    const std::vector<Frame> frames = e.recorder->frames();
    for (int u = 0; u < core->universes; ++u) {
      SCOPED_TRACE(u);
      std::vector<Frame> sent;
      std::ranges::copy_if(frames, std::back_inserter(sent),
                           [u](const Frame& f) { return f.universe == u; });
      ASSERT_GE(sent.size(), 2u);
      const LineTiming& line = core->lines[u];
      const Frame& last = sent.back();
      EXPECT_EQ(line.frames, sent.size());
      EXPECT_EQ(line.errors, 0);
      EXPECT_EQ(line.slots, 25);
      EXPECT_EQ(line.startCode, 0);
      EXPECT_DOUBLE_EQ(line.breakUs, last.breakUs);
      EXPECT_DOUBLE_EQ(line.markAfterBreakUs, last.markAfterBreakUs);
      EXPECT_DOUBLE_EQ(line.slotGapUs, last.slotGapUs);
      EXPECT_DOUBLE_EQ(line.pauseUs, last.pauseUs);
      const double spacingUs = std::chrono::duration<double, std::micro>(
                                   last.timestamp - sent[sent.size() - 2].timestamp)
                                   .count();
      EXPECT_NEAR(line.intervalUs, spacingUs, 1);
      // In hardware repeat the next break follows the pause: the period is the
      // spacing, within a few machine cycles (the decoder counts 44 us a slot).
      EXPECT_NEAR(line.PeriodUs(), line.intervalUs, 3);
    }

    const LineTiming& line = core->lines[0];
    EXPECT_GT(line.agoUs, 0);
    // A frame is decoded once the next one's break has ended, and handed out
    // at the end of that slice.
    EXPECT_LT(line.agoUs, 2 * line.PeriodUs() + VirtualCard::kEmulatedSliceUs);

    // Stopped, the core keeps its state, and the frame the stop cut short
    // counts as far as it went out; a new start counts its cycles from its
    // reset, while the line keeps its last frame until the next one.
    e.card.Stop();
    const std::optional<CoreState> stopped = e.card.CoreSnapshot();
    EXPECT_EQ(stopped->clockUs, 0);
    EXPECT_EQ(stopped->machineCycles, core->machineCycles);
    EXPECT_GE(stopped->lines[0].frames, line.frames);
    EXPECT_LE(stopped->lines[0].frames, line.frames + 1);
    const std::vector<Frame> all = e.recorder->frames();
    EXPECT_EQ(stopped->lines[0].frames,
              std::ranges::count_if(all, [](const Frame& f) { return f.universe == 0; }));
    e.card.Start();
    e.Step(1ms);
    const std::optional<CoreState> restarted = e.card.CoreSnapshot();
    EXPECT_NEAR(restarted->coreUs, 1000, 5);
    EXPECT_EQ(restarted->lines[0].frames, stopped->lines[0].frames);
    EXPECT_DOUBLE_EQ(restarted->lines[0].breakUs, stopped->lines[0].breakUs);
    EXPECT_NEAR(restarted->lines[0].agoUs, stopped->lines[0].agoUs + 1000, 5);
  }
  VirtualCard fast(256, CardModel::kA12);
  EXPECT_FALSE(fast.CoreSnapshot().has_value());
}

TEST(EmulatedCard, DualCardSendsBothUniversesInStepOnEveryTrigger) {
  EmulatedCard e(CardModel::kD2);
  e.Ready(false, 512);
  e.card.ResOff();
  e.Step(50ms);
  EXPECT_EQ(e.recorder->size(), 0u);
  for (int trigger = 1; trigger <= 2; ++trigger) {
    e.card.Write(test::card::kRepeatMode, test::card::kD2Trigger);
    e.Step(50ms);
    ASSERT_EQ(e.recorder->size(), 2u * trigger);
    EXPECT_EQ(e.card.Read(test::card::kRepeatMode), test::card::kD2SoftRepeat)
        << "the program takes the trigger back";
  }
  const std::vector<Frame> frames = e.recorder->frames();
  ExpectPattern(frames[0], 0, 512);
  ExpectPattern(frames[1], 1, 512);
  EXPECT_LT(std::chrono::abs(frames[0].timestamp - frames[1].timestamp), 20us);
}

// How many frames each round of a card's delivery brought; frames outside a
// round count as rounds of their own, negative.
class RoundCounter : public FrameSink {
 public:
  void OnRoundBegin() override {
    kepdmx::sync::MutexLock lock(mutex_);
    rounds_.push_back(0);
    open_ = true;
  }
  void OnFrame(const Frame& /*frame*/) override {
    kepdmx::sync::MutexLock lock(mutex_);
    if (open_) {
      ++rounds_.back();
    } else {
      rounds_.push_back(-1);
    }
  }
  void OnRoundEnd() override {
    kepdmx::sync::MutexLock lock(mutex_);
    open_ = false;
  }
  std::vector<int> rounds() const {
    kepdmx::sync::MutexLock lock(mutex_);
    return rounds_;
  }

 private:
  mutable kepdmx::sync::Mutex mutex_;
  std::vector<int> rounds_ GUARDED_BY(mutex_);
  bool open_ GUARDED_BY(mutex_) = false;
};

// The worker hands out the two frames of each trigger in one round.
TEST(EmulatedCard, DualCardHandsOutTheFramesOfATriggerInOneRound) {
  EmulatedCard e(CardModel::kD2);
  auto counter = std::make_shared<RoundCounter>();
  e.card.AddSink(counter);
  e.Ready(false, 512);
  e.card.ResOff();
  e.Step(50ms);
  for (int trigger = 0; trigger < 2; ++trigger) {
    e.card.Write(test::card::kRepeatMode, test::card::kD2Trigger);
    e.Step(50ms);
  }
  EXPECT_EQ(counter->rounds(), (std::vector<int>{2, 2}));
}

TEST(EmulatedCard, ReceivedLevelsReachMemoryThroughTheUarts) {
  std::array<std::vector<std::uint8_t>, 2> levels;
  for (int u = 0; u < 2; ++u) {
    for (int ch = 0; ch < 40; ++ch) levels[u].push_back(test::Level(u, ch));
  }
  {
    SCOPED_TRACE("A16 in receive direction, levels set before the start");
    EmulatedCard e(CardModel::kA16);
    e.card.InstallOwnImage();
    test::WriteBlock(e.card, test::Block(CardModel::kA16, false, 512));
    e.card.Write(test::card::kDirection, test::card::kDirectionReceive);
    e.card.SetInput(0, levels[0]);
    e.card.Start();
    e.Step(50ms);
    for (int ch = 0; ch < 40; ++ch) ASSERT_EQ(e.card.Read(kOutputSecond + ch), levels[0][ch]) << ch;
    EXPECT_EQ(e.recorder->size(), 0u) << "a receiving card sends nothing";
  }
  {
    SCOPED_TRACE("D2, both universes set at once while it runs");
    EmulatedCard e(CardModel::kD2);
    e.Ready(false, 8);
    e.card.ResOff();
    e.Step(1ms);
    e.card.SetInput(0, levels[0]);
    e.card.SetInput(1, levels[1]);
    e.Step(100ms);  // the lines take turns
    for (int ch = 0; ch < 40; ++ch) {
      ASSERT_EQ(e.card.Read(test::card::kInput + ch), levels[0][ch]) << ch;
      ASSERT_EQ(e.card.Read(test::card::kInputSecond + ch), levels[1][ch]) << ch;
    }
    EXPECT_EQ(e.card.Read(test::card::kInput + 40), 0);
  }
}

// The dual card takes the slots of both receive lines while its frames go out,
// frame after frame and on triggers: every level arrives, and the frames it
// sends keep their levels. A received slot's interrupt (30 cycles, and up to
// 16 more for the transmit flags it lets rise meanwhile) lengthens the frame
// going out by 22.5 to 34.5 us; without input the frames keep their length.
TEST(EmulatedCard, DualCardReceivesBothLinesWhileItSends) {
  std::array<std::vector<std::uint8_t>, 2> levels;
  for (int u = 0; u < 2; ++u) {
    for (int ch = 0; ch < 512; ++ch)
      levels[u].push_back(static_cast<std::uint8_t>(ch * 7 + u * 91 + 1));
  }
  for (bool hardwareRepeat : {true, false}) {
    SCOPED_TRACE(hardwareRepeat ? "frame after frame" : "on triggers");
    EmulatedCard e(CardModel::kD2);
    e.Ready(hardwareRepeat, 512);
    e.card.ResOff();
    const auto trigger = [&] {
      if (!hardwareRepeat) e.card.Write(test::card::kRepeatMode, test::card::kD2Trigger);
    };
    trigger();
    e.Step(3ms);  // a frame is going out
    e.card.SetInput(0, levels[0]);
    e.card.SetInput(1, levels[1]);
    // The lines take turns: both frames are in after 48 ms, sent frames
    // stretched by the reception end by 80 ms.
    for (int i = 0; i < 10; ++i) {
      e.Step(10ms);
      if (e.card.Read(test::card::kRepeatMode) == test::card::kD2SoftRepeat) trigger();
    }
    for (int ch = 0; ch < 512; ++ch) {
      ASSERT_EQ(e.card.Read(test::card::kInput + ch), levels[0][ch]) << ch;
      ASSERT_EQ(e.card.Read(test::card::kInputSecond + ch), levels[1][ch]) << ch;
    }
    const std::vector<Frame> frames = e.recorder->frames();
    ASSERT_GE(frames.size(), 4u);
    std::array<std::vector<Frame>, 2> sent;
    for (const Frame& f : frames) {
      ExpectPattern(f, f.universe, 512);
      sent[f.universe & 1].push_back(f);
    }
    if (!hardwareRepeat) continue;
    // Back to back, the frames took their nominal time and the interrupts'.
    const double periodUs = e.Nominal().PeriodUs();
    const double receivedSlots = 2 * 514;
    for (int u = 0; u < 2; ++u) {
      SCOPED_TRACE(testing::Message() << "universe " << u);
      ASSERT_GE(sent[u].size(), 3u);
      const double spanUs = std::chrono::duration<double, std::micro>(sent[u].back().timestamp -
                                                                      sent[u].front().timestamp)
                                .count();
      const double extraUs = spanUs - periodUs * static_cast<double>(sent[u].size() - 1);
      EXPECT_GE(extraUs, receivedSlots * 22.5 - 1);
      EXPECT_LE(extraUs, receivedSlots * 34.5 + 1);
    }
  }
}

// The program's own bytes decide: one byte spoiled on its way into the card's
// memory (the SFR address of the write of SBUF that sends a slot) and the card
// never gets a frame of that universe out (a D2's second UART goes on).
TEST(EmulatedCard, ASpoiledByteInTheSendLoopStopsTransmission) {
  struct Case {
    CardModel model;
    std::vector<std::uint8_t> send;  // the instruction that writes SBUF
  };
  const Case cases[] = {
      {CardModel::kA16, {0xF5, 0x99}},       // MOV SBUF,A
      {CardModel::kD2, {0x85, 0xF0, 0x99}},  // MOV SBUF,B
  };
  for (const Case& c : cases) {
    const CardModel model = c.model;
    SCOPED_TRACE(ModelName(model));
    const auto image = FirmwareImage(model);
    const auto found = std::search(image.begin(), image.end(), c.send.begin(), c.send.end());
    ASSERT_NE(found, image.end());
    const int offset = static_cast<int>(found - image.begin() + c.send.size()) - 1;

    EmulatedCard e(model);
    e.card.FailVerification(offset, FaultRepeat::kOnce);
    test::LoadImage(e.card, model);
    test::WriteBlock(e.card, test::Block(model, true, 8));
    e.card.Start();
    e.Step(100ms);
    const std::vector<Frame> sent = e.recorder->frames();
    EXPECT_EQ(std::ranges::count(sent, 0, &Frame::universe), 0);

    e.card.Stop();  // the same with the byte intact
    e.card.Write(offset, image[offset]);
    e.card.Start();
    e.Step(100ms);
    EXPECT_GT(e.recorder->size(), 0u);
  }
}

}  // namespace
}  // namespace kepdmx33

namespace kepdmx33 {
namespace {

// On the real clock the core keeps pace with time, and levels the control
// writes while it runs show in the frames that follow.
TEST(EmulatedCard, RunsInRealTimeWhileTheControlWrites) {
  VirtualCard c(256, CardModel::kA12, SteadyCardClock::Instance(), CardBehaviour::kEmulated);
  auto recorder = std::make_shared<RecorderSink>();
  c.AddSink(recorder);
  c.InstallOwnImage();
  test::WriteBlock(c, test::Block(CardModel::kA12, true, 16));
  const auto started = std::chrono::steady_clock::now();
  c.Start();
  ASSERT_TRUE(recorder->WaitForFrames(3, std::chrono::seconds(10)));
  for (int ch = 0; ch < 16; ++ch) c.Write(kOutput + ch, test::Level(0, ch));
  // Frames the core finished before the writes may still be on their way to
  // the sink: wait for the first with all the new levels.
  auto hasNewLevels = [](const Frame& f) {
    for (int ch = 0; ch < 16; ++ch) {
      if (f.slots[ch] != test::Level(0, ch)) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!hasNewLevels(recorder->frames().back()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::size_t before = recorder->size();
  ASSERT_TRUE(recorder->WaitForFrames(before + 3, std::chrono::seconds(10)));
  const std::vector<Frame> beforeStop = recorder->frames();
  c.Stop();

  const std::vector<Frame> frames = recorder->frames();
  ExpectPattern(beforeStop.back(), 0, 16);  // the stop may cut the one after short
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << i;
  }
  EXPECT_GE(frames.front().timestamp, started);
  EXPECT_LE(frames.back().timestamp, std::chrono::steady_clock::now())
      << "never ahead of the clock";
}

}  // namespace
}  // namespace kepdmx33
