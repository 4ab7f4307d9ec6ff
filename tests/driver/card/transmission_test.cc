// What a running card transmits and receives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "card/recorder_sink.h"
#include "driver/card/card_test_support.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::card::kD2Trigger;
using test::card::kOutput;
using test::card::kOutputSecond;
using test::card::kRepeatMode;

// Only a limit for a broken build; what is checked never depends on it.
constexpr auto kPatience = 10s;

// A card after its initialisation: its own image, a block, levels; on a clock
// that the test steps.
struct ReadyCard {
  ReadyCard(CardModel model, bool hardwareRepeat, int slots = 512, std::uint8_t startCode = 0)
      : card(256, model, clock), recorder(std::make_shared<RecorderSink>()) {
    card.InstallOwnImage();
    test::WriteBlock(card, test::Block(model, hardwareRepeat, slots, startCode));
    test::WriteLevels(card, kOutput, 0);
    if (model == CardModel::kD2) test::WriteLevels(card, kOutputSecond, 1);
    card.AddSink(recorder);
  }
  // Moves the clock on and waits until the card's worker has sent what is due.
  void Step(std::chrono::steady_clock::duration by) {
    clock.Advance(by);
    clock.AwaitSleepers(1);
  }
  ManualCardClock clock;
  VirtualCard card;
  std::shared_ptr<RecorderSink> recorder;
};

void ExpectPattern(const Frame& frame, int universe, int slots) {
  EXPECT_EQ(frame.universe, universe);
  ASSERT_EQ(frame.slotCount, slots);
  for (int ch = 0; ch < slots; ++ch) {
    ASSERT_EQ(frame.slots[ch], test::Level(universe, ch))
        << "universe " << universe << " ch " << ch;
  }
  for (int ch = slots; ch < kMaxSlots; ++ch) ASSERT_EQ(frame.slots[ch], 0) << ch;
}

TEST(Transmission, SoftwareRepeatSendsOneFramePerStart) {
  for (CardModel model : {CardModel::kA12, CardModel::kA16}) {
    ReadyCard ready(model, false, 300, 0x17);
    const auto started = ready.clock.Now();
    ready.card.Start();
    ASSERT_EQ(ready.recorder->size(), 1u);
    ready.card.Start();  // already running: no new start
    EXPECT_EQ(ready.recorder->size(), 1u);
    ready.card.Stop();
    ready.card.Write(kOutput + 5, 222);
    ready.clock.Advance(5ms);
    ready.card.Start();
    ASSERT_EQ(ready.recorder->size(), 2u);

    const std::vector<Frame> frames = ready.recorder->frames();
    const Frame& first = frames[0];
    EXPECT_EQ(first.address, 256);
    EXPECT_EQ(first.startCode, 0x17);
    ExpectPattern(first, 0, 300);
    EXPECT_EQ(frames[1].slots[5], 222);
    EXPECT_EQ(first.timestamp, started);
    EXPECT_EQ(frames[1].timestamp, started + 5ms);
  }
}

TEST(Transmission, DualCardSendsBothUniversesOnEveryTrigger) {
  ReadyCard ready(CardModel::kD2, false);
  ready.card.ResOff();
  EXPECT_EQ(ready.recorder->size(), 0u);
  ready.card.Write(kRepeatMode, kD2Trigger);
  ASSERT_EQ(ready.recorder->size(), 2u);
  ready.card.Write(kRepeatMode, kD2Trigger);
  ASSERT_EQ(ready.recorder->size(), 4u);

  const std::vector<Frame> frames = ready.recorder->frames();
  ExpectPattern(frames[0], 0, 512);
  ExpectPattern(frames[1], 1, 512);

  ready.card.Write(kRepeatMode, test::card::kD2SoftRepeat);  // not a trigger
  ready.card.Reset();
  ready.card.Write(kRepeatMode, kD2Trigger);  // held in reset: nothing
  EXPECT_EQ(ready.recorder->size(), 4u);
}

TEST(Transmission, SinksCanFollowOneUniverse) {
  ReadyCard ready(CardModel::kD2, false);
  auto second = std::make_shared<RecorderSink>();
  ready.card.AddSink(second, 1);
  ready.card.ResOff();
  ready.card.Write(kRepeatMode, kD2Trigger);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->frames()[0].universe, 1);

  ready.card.RemoveSink(second.get());
  ready.card.Write(kRepeatMode, kD2Trigger);
  EXPECT_EQ(second->size(), 1u);
  EXPECT_EQ(ready.recorder->size(), 4u);
  EXPECT_THROW(ready.card.AddSink(second, 2), std::out_of_range);
}

class ThrowingSink : public FrameSink {
 public:
  void OnFrame(const Frame&) override { throw std::runtime_error("sink failed"); }
};

TEST(Transmission, ASinkThatThrowsDoesNotStopTheOthers) {
  VirtualCard a12(288, CardModel::kA12);
  a12.InstallOwnImage();
  a12.AddSink(std::make_shared<ThrowingSink>());
  auto recorder = std::make_shared<RecorderSink>();
  a12.AddSink(recorder);
  a12.Start();
  EXPECT_EQ(recorder->size(), 1u);
}

TEST(Transmission, HardwareRepeatSendsAFrameEachPeriodUntilStopped) {
  ReadyCard ready(CardModel::kA12, true, 8);
  const auto started = ready.clock.Now();
  ready.card.Start();
  ready.clock.AwaitSleepers(1);
  ASSERT_EQ(ready.recorder->size(), 1u);  // the first frame at once
  const auto period = ready.recorder->frames()[0].Period();
  ASSERT_GT(period, 0ns);

  ready.Step(period - 1ns);
  EXPECT_EQ(ready.recorder->size(), 1u);
  ready.Step(1ns);
  EXPECT_EQ(ready.recorder->size(), 2u);
  ready.Step(period);
  ready.Step(period);
  ASSERT_EQ(ready.recorder->size(), 4u);

  ready.card.Stop();  // joins the card's worker: nothing can follow
  ready.clock.Advance(10 * period);
  EXPECT_EQ(ready.recorder->size(), 4u);

  const std::vector<Frame> frames = ready.recorder->frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ExpectPattern(frames[i], 0, 8);
    EXPECT_EQ(frames[i].timestamp, started + static_cast<int>(i) * period) << i;
  }
}

// Steps of the clock that are no multiple of the period: the card keeps its
// schedule, sends the frames a stall held back one after another and stamps each
// with the time it was due, so that none is lost over the run.
TEST(Transmission, HardwareRepeatCatchesUpAfterAStallOnItsSchedule) {
  ReadyCard ready(CardModel::kA16, true, 8);
  const auto started = ready.clock.Now();
  ready.card.Start();
  ready.clock.AwaitSleepers(1);
  const auto period = ready.recorder->frames()[0].Period();
  auto elapsed = std::chrono::steady_clock::duration::zero();
  for (const auto step :
       {5 * period + period / 3, period / 2, 40 * period + period / 4, period / 10, 7 * period}) {
    ready.Step(step);
    elapsed += step;
    ASSERT_EQ(ready.recorder->size(), static_cast<std::size_t>(elapsed / period) + 1)
        << "after " << elapsed / period << " periods";
  }
  ready.card.Stop();
  const std::vector<Frame> frames = ready.recorder->frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].timestamp, started + static_cast<int>(i) * period) << i;
  }
}

// A stall of more than a second (a suspended machine) is not made up for: one
// frame then, and the schedule starts again from there.
TEST(Transmission, HardwareRepeatStartsAgainFromNowAfterALongStall) {
  ReadyCard ready(CardModel::kD2, true, 8);
  ready.card.ResOff();
  ready.clock.AwaitSleepers(1);
  const auto period = ready.recorder->frames()[0].Period();
  ready.Step(2s);
  const auto resumed = ready.clock.Now();
  ready.Step(period);
  ready.card.Reset();

  const std::vector<Frame> frames = ready.recorder->frames();
  ASSERT_EQ(frames.size(), 6u);  // both universes: at the start, after the stall, a period on
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ExpectPattern(frames[i], static_cast<int>(i % 2), 8);
  }
  EXPECT_EQ(frames[2].timestamp, resumed);
  EXPECT_EQ(frames[5].timestamp, resumed + period);
}

TEST(Transmission, HardwareRepeatFollowsLevelsWrittenWhileRunning) {
  ReadyCard ready(CardModel::kA16, true, 4);
  ready.card.Start();
  ready.clock.AwaitSleepers(1);
  ready.card.Write(kOutput + 2, 201);
  ready.Step(ready.recorder->frames()[0].Period());
  const std::vector<Frame> frames = ready.recorder->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].slots[2], test::Level(0, 2));
  EXPECT_EQ(frames[1].slots[2], 201);
  ready.card.Stop();
}

TEST(Transmission, DualCardHardwareRepeatSendsBothUniversesUntilReset) {
  ReadyCard ready(CardModel::kD2, true, 8);
  ready.card.ResOff();
  ready.clock.AwaitSleepers(1);
  const auto period = ready.recorder->frames()[0].Period();
  ready.Step(period);
  ready.Step(period);
  ready.card.Reset();
  ready.clock.Advance(10 * period);

  const std::vector<Frame> frames = ready.recorder->frames();
  ASSERT_EQ(frames.size(), 6u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ExpectPattern(frames[i], static_cast<int>(i % 2), 8);
  }
}

// Round after round, so that a wake the worker misses shows as frames that
// never start.
TEST(Transmission, DualCardTurnsRepeatOnAndOffWithItsModeByte) {
  ReadyCard ready(CardModel::kD2, false, 8);
  ready.card.ResOff();
  ready.clock.AwaitSleepers(1);
  EXPECT_EQ(ready.recorder->size(), 0u);

  std::size_t sent = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ready.card.Write(kRepeatMode, test::card::kD2HardRepeat);  // sends at once
    ASSERT_TRUE(ready.recorder->WaitForFrames(sent + 2, kPatience));
    ready.clock.AwaitSleepers(1);
    const auto period = ready.recorder->frames()[0].Period();
    ready.Step(period);
    ASSERT_EQ(ready.recorder->size(), sent + 4);

    ready.card.Write(kRepeatMode, test::card::kD2SoftRepeat);
    ready.Step(period);
    ready.Step(period);
    ASSERT_EQ(ready.recorder->size(), sent + 4);
    ready.card.Write(kRepeatMode, kD2Trigger);
    ASSERT_EQ(ready.recorder->size(), sent + 6);
    sent += 6;
  }
  ready.card.Reset();
}

// The worker waits only for the mode to change between hardware repeat and
// not: the triggers of every refresh leave it asleep.
TEST(Transmission, DualCardWakesItsWorkerOnlyWhenHardwareRepeatTurnsOnOrOff) {
  struct Step {
    std::int16_t mode;
    std::uint64_t wakes;  // so far
  };
  ReadyCard ready(CardModel::kD2, false, 8);
  ready.card.ResOff();
  ready.clock.AwaitSleepers(1);
  const std::vector<Step> steps = {{kD2Trigger, 0},
                                   {kD2Trigger, 0},
                                   {test::card::kD2SoftRepeat, 0},
                                   {test::card::kD2HardRepeat, 1},
                                   {0xFF, 1},
                                   {kD2Trigger, 2},
                                   {kD2Trigger, 2},
                                   {0x80 | kD2Trigger, 3},
                                   {0, 4}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ready.card.Write(kRepeatMode, steps[i].mode);
    EXPECT_EQ(ready.card.RepeatModeWakes(), steps[i].wakes) << "step " << i;
  }
  ready.card.Reset();
}

// A sink that stops the card whose worker calls it, then holds that worker until
// the test has begun to destroy the card.
class StoppingSink : public FrameSink {
 public:
  void OnFrame(const Frame&) override {
    std::unique_lock lock(mutex_);
    if (card_ == nullptr) return;
    std::exchange(card_, nullptr)->Stop();
    stopped_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return destroying_; });
  }
  void Watch(VirtualCard& card) {
    std::lock_guard lock(mutex_);
    card_ = &card;
  }
  void AwaitStop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_; });
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    destroying_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  VirtualCard* card_ = nullptr;
  bool stopped_ = false;
  bool destroying_ = false;
};

TEST(Transmission, ASinkThatStopsItsOwnCardLeavesNoWorkerBehind) {
  struct Case {
    CardModel model;
    bool restart;  // started again from the test's thread before the end
  };
  for (const Case c :
       {Case{CardModel::kA12, false}, Case{CardModel::kD2, false}, Case{CardModel::kA12, true}}) {
    SCOPED_TRACE(testing::Message() << ModelName(c.model) << (c.restart ? " restarted" : ""));
    ManualCardClock clock;
    auto card = std::make_unique<VirtualCard>(256, c.model, clock);
    auto sink = std::make_shared<StoppingSink>();
    card->InstallOwnImage();
    test::WriteBlock(*card, test::Block(c.model, true, 8));
    card->AddSink(sink);
    sink->Watch(*card);
    card->Start();
    sink->AwaitStop();
    EXPECT_EQ(card->state(), ProcessorState::kStopped);
    sink->LetGo();
    if (c.restart) {
      card->Start();  // joins the worker that stopped
      EXPECT_EQ(card->state(), ProcessorState::kRunning);
    }
    card.reset();  // the first worker may still be inside the sink: it has to end first
    // Nothing of the card holds the sink any more, so its workers have ended.
    EXPECT_EQ(sink.use_count(), 1);
  }
}

TEST(Transmission, SixteenMHzCardReceivesIntoItsSecondArea) {
  VirtualCard a16(256, CardModel::kA16);
  auto recorder = std::make_shared<RecorderSink>();
  a16.AddSink(recorder);
  a16.InstallOwnImage();
  ParamRows rows = test::Block(CardModel::kA16, false);
  rows[8] = test::card::kDirectionReceive;
  test::WriteBlock(a16, rows);

  std::vector<std::uint8_t> levels(512);
  for (int ch = 0; ch < 512; ++ch) levels[ch] = test::Level(0, ch);
  a16.SetInput(0, levels);
  EXPECT_EQ(a16.Read(kOutputSecond + 1), 0);  // stopped: kept for later
  a16.Start();
  for (int ch = 0; ch < 512; ++ch) ASSERT_EQ(a16.Read(kOutputSecond + ch), levels[ch]) << ch;
  EXPECT_EQ(recorder->size(), 0u);  // receiving, not sending

  levels[3] = 99;
  a16.SetInput(0, levels);  // running: at once
  EXPECT_EQ(a16.Read(kOutputSecond + 3), 99);

  a16.Stop();
  levels[3] = 42;
  a16.SetInput(0, levels);
  EXPECT_EQ(a16.Read(kOutputSecond + 3), 99);
}

TEST(Transmission, SixteenMHzCardInSendDirectionDoesNotReceive) {
  ReadyCard ready(CardModel::kA16, false);
  ready.card.Start();
  ready.card.SetInput(0, std::vector<std::uint8_t>(512, 77));
  EXPECT_EQ(ready.card.Read(kOutputSecond), 0);
  EXPECT_EQ(ready.recorder->size(), 1u);
}

TEST(Transmission, DualCardReceivesBothUniverses) {
  VirtualCard d2(256, CardModel::kD2);
  d2.InstallOwnImage();
  test::WriteBlock(d2, test::Block(CardModel::kD2, false));
  std::vector<std::uint8_t> first(512), second(512);
  for (int ch = 0; ch < 512; ++ch) {
    first[ch] = test::Level(0, ch);
    second[ch] = test::Level(1, ch);
  }
  d2.SetInput(0, first);  // not running yet: kept for later
  d2.ResOff();
  d2.SetInput(1, second);  // running: at once
  for (int ch = 0; ch < 512; ++ch) {
    ASSERT_EQ(d2.Read(test::card::kInput + ch), first[ch]) << ch;
    ASSERT_EQ(d2.Read(test::card::kInputSecond + ch), second[ch]) << ch;
  }
  // Fewer than 512 levels: the rest count as 0.
  d2.SetInput(1, std::vector<std::uint8_t>(3, 5));
  EXPECT_EQ(d2.Read(test::card::kInputSecond + 2), 5);
  EXPECT_EQ(d2.Read(test::card::kInputSecond + 3), 0);
}

TEST(Transmission, CardWithoutItsFirmwareReceivesNothing) {
  VirtualCard d2(256, CardModel::kD2);
  d2.ResOff();
  d2.SetInput(0, std::vector<std::uint8_t>(512, 9));
  EXPECT_EQ(d2.Read(test::card::kInput), 0);
}

}  // namespace
}  // namespace kepdmx33
