// What a running card transmits and receives.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driver/card_test_support.h"
#include "kepdmx33/recorder_sink.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
using test::card::kD2Trigger;
using test::card::kOutput;
using test::card::kOutputSecond;
using test::card::kRepeatMode;

// Long enough for any machine, never part of what is checked.
constexpr auto kPatience = 10s;

// A card after its initialisation: its own image, a block, levels.
struct ReadyCard {
  // The card sits at address 256. The block sets the model, repeat mode, slot count and start
  // code. Universe 0 levels go to kOutput, and only a D2 also gets universe 1 levels in
  // kOutputSecond. The recorder is attached after all this setup.
  ReadyCard(CardModel model, bool hardwareRepeat, int slots = 512, std::uint8_t startCode = 0)
      : card(256, model), recorder(std::make_shared<RecorderSink>()) {
    card.InstallOwnImage();
    test::WriteBlock(card, test::Block(model, hardwareRepeat, slots, startCode));
    test::WriteLevels(card, kOutput, 0);
    if (model == CardModel::kD2) test::WriteLevels(card, kOutputSecond, 1);
    card.AddSink(recorder);
  }
  VirtualCard card;
  std::shared_ptr<RecorderSink> recorder;
};

// Besides the universe and every level up to slots, each slot from slots to kMaxSlots must be 0. A
// 300-slot frame therefore carries nothing behind slot 299.
void ExpectPattern(const Frame& frame, int universe, int slots) {
  EXPECT_EQ(frame.universe, universe);
  ASSERT_EQ(frame.slotCount, slots);
  for (int ch = 0; ch < slots; ++ch) {
    ASSERT_EQ(frame.slots[ch], test::Level(universe, ch))
        << "universe " << universe << " ch " << ch;
  }
  for (int ch = slots; ch < kMaxSlots; ++ch) ASSERT_EQ(frame.slots[ch], 0) << ch;
}

// Without hardware repeat, Start sends exactly one frame at once. A Start while already running
// sends nothing. The level written to kOutput + 5 between Stop and Start shows up in slot 5 of the
// second frame, so levels are read when the frame is sent.
TEST(Transmission, SoftwareRepeatSendsOneFramePerStart) {
  for (CardModel model : {CardModel::kA12, CardModel::kA16}) {
    ReadyCard ready(model, false, 300, 0x17);
    ready.card.Start();
    ASSERT_EQ(ready.recorder->size(), 1u);
    ready.card.Start();  // already running: no new start
    EXPECT_EQ(ready.recorder->size(), 1u);
    ready.card.Stop();
    ready.card.Write(kOutput + 5, 222);
    ready.card.Start();
    ASSERT_EQ(ready.recorder->size(), 2u);

    const std::vector<Frame> frames = ready.recorder->frames();
    const Frame& first = frames[0];
    EXPECT_EQ(first.address, 256);
    EXPECT_EQ(first.startCode, 0x17);
    ExpectPattern(first, 0, 300);
    EXPECT_EQ(frames[1].slots[5], 222);
    EXPECT_LE(first.timestamp, frames[1].timestamp);
  }
}

// ResOff alone sends nothing on a D2. Each kD2Trigger written to the repeat-mode byte sends two
// frames at once, universe 0 first and then universe 1, so two triggers make four.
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

// A sink added with a universe index gets only that universe's frames. After RemoveSink it gets
// nothing more, while the unfiltered recorder still counts two frames per trigger. A D2 has
// universes 0 and 1 only, so index 2 throws.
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

// Throws on every frame it is given.
class ThrowingSink : public FrameSink {
 public:
  void OnFrame(const Frame&) override { throw std::runtime_error("sink failed"); }
};

// The throwing sink is added before the recorder. The recorder can only see the frame if the card
// goes on to the remaining sinks after one throws. No block or levels are written here; only the
// frame count is checked.
TEST(Transmission, ASinkThatThrowsDoesNotStopTheOthers) {
  VirtualCard a12(288, CardModel::kA12);
  a12.InstallOwnImage();
  a12.AddSink(std::make_shared<ThrowingSink>());
  auto recorder = std::make_shared<RecorderSink>();
  a12.AddSink(recorder);
  a12.Start();
  EXPECT_EQ(recorder->size(), 1u);
}

// With hardware repeat, frames keep coming until Stop. Waiting for 5 proves repetition, and the
// count staying fixed for 20 ms after Stop proves it ended. Timestamps must not go backwards.
TEST(Transmission, HardwareRepeatRepeatsUntilStopped) {
  ReadyCard ready(CardModel::kA12, true, 8);
  ready.card.Start();
  ASSERT_TRUE(ready.recorder->WaitForFrames(5, kPatience));
  ready.card.Stop();  // joins the card's worker: nothing can follow
  const std::size_t atStop = ready.recorder->size();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ready.recorder->size(), atStop);

  const std::vector<Frame> frames = ready.recorder->frames();
  for (const Frame& frame : frames) ExpectPattern(frame, 0, 8);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LE(frames[i - 1].timestamp, frames[i].timestamp);
  }
}

// A level written while repeating must reach later frames.
TEST(Transmission, HardwareRepeatFollowsLevelsWrittenWhileRunning) {
  ReadyCard ready(CardModel::kA16, true, 4);
  ready.card.Start();
  ASSERT_TRUE(ready.recorder->WaitForFrames(1, kPatience));
  ready.card.Write(kOutput + 2, 201);
  ready.recorder->Clear();
  ASSERT_TRUE(ready.recorder->WaitForFrames(2, kPatience));
  // The first frame after Clear may have been read before the write.
  EXPECT_EQ(ready.recorder->frames()[1].slots[2], 201);
  ready.card.Stop();
}

// Six frames of a D2 in hardware repeat must include at least three of each universe. Reset ends
// the repetition the way Stop does on the other models.
TEST(Transmission, DualCardHardwareRepeatSendsBothUniversesUntilReset) {
  ReadyCard ready(CardModel::kD2, true, 8);
  ready.card.ResOff();
  ASSERT_TRUE(ready.recorder->WaitForFrames(6, kPatience));
  ready.card.Reset();
  const std::size_t atReset = ready.recorder->size();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ready.recorder->size(), atReset);

  int perUniverse[2] = {0, 0};
  for (const Frame& frame : ready.recorder->frames()) {
    ExpectPattern(frame, frame.universe, 8);
    ++perUniverse[frame.universe];
  }
  EXPECT_GE(perUniverse[0], 3);
  EXPECT_GE(perUniverse[1], 3);
}

TEST(Transmission, DualCardTurnsRepeatOnAndOffWithItsModeByte) {
  ReadyCard ready(CardModel::kD2, false, 8);
  ready.card.ResOff();
  ready.card.Write(kRepeatMode, test::card::kD2HardRepeat);
  ASSERT_TRUE(ready.recorder->WaitForFrames(4, kPatience));
  ready.card.Write(kRepeatMode, test::card::kD2SoftRepeat);
  // One batch of two frames may have been on its way; after that the card
  // waits for triggers.
  const std::size_t atSwitch = ready.recorder->size();
  std::this_thread::sleep_for(30ms);
  const std::size_t settled = ready.recorder->size();
  // After the settling sleep, the card is back to sending on triggers: one trigger adds exactly
  // two frames, synchronously.
  EXPECT_LE(settled, atSwitch + 2);
  ready.card.Write(kRepeatMode, kD2Trigger);
  EXPECT_EQ(ready.recorder->size(), settled + 2);
  ready.card.Reset();
}

// Setting row 8 to kDirectionReceive makes the A16 receive into kOutputSecond instead of sending,
// so the recorder stays empty throughout.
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
  // After Stop, new input is not applied, and the last received level (99) stays readable.
  EXPECT_EQ(a16.Read(kOutputSecond + 3), 99);
}

// With the default send direction, input is ignored: kOutputSecond stays 0 while the one frame of
// Start is still sent.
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

// No InstallOwnImage here. Even out of reset, the D2 leaves its input area at 0.
TEST(Transmission, CardWithoutItsFirmwareReceivesNothing) {
  VirtualCard d2(256, CardModel::kD2);
  d2.ResOff();
  d2.SetInput(0, std::vector<std::uint8_t>(512, 9));
  EXPECT_EQ(d2.Read(test::card::kInput), 0);
}

}  // namespace
}  // namespace kepdmx33
