// Blocks of bytes under one lock of the card: each block leaves the card as the
// same bytes written, or read, one at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "card/recorder_sink.h"
#include "driver/card/card_test_support.h"

namespace kepdmx33 {
namespace {

using test::card::kD2Trigger;
using test::card::kOutput;
using test::card::kOutputSecond;
using test::card::kParamBlock;
using test::card::kRepeatMode;

// Bytes first, first + 1, ... with values from value on.
std::vector<kdx33_Byte> Bytes(int first, int count, int value) {
  std::vector<kdx33_Byte> bytes;
  for (int i = 0; i < count; ++i) {
    // Each entry is {offset, value}, both narrowed to int16_t, e.g. Bytes(kOutput, 3, 10) gives
    // (kOutput, 10), (kOutput + 1, 11), (kOutput + 2, 12).
    bytes.push_back({static_cast<std::int16_t>(first + i), static_cast<std::int16_t>(value + i)});
  }
  return bytes;
}

std::vector<kdx33_Byte> Join(std::initializer_list<std::vector<kdx33_Byte>> parts) {
  std::vector<kdx33_Byte> bytes;
  // Parts are appended in the order given, so a case can place a single repeat-mode byte between
  // runs of level bytes and keep its position in the block.
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// A dual card after its initialisation, running in software repeat.
void RunningDual(VirtualCard& card) {
  card.InstallOwnImage();
  test::WriteBlock(card, test::Block(CardModel::kD2, false, 8));
  // Leaving the reset comes last, once the image and block are in memory; the stopped dual case
  // below prepares the same way without this call.
  card.ResOff();
}

// Two cards of a model on one clock, given the same preparation: one to be
// driven a byte at a time, the other by blocks.
struct Twins {
  // The clock member is declared before both cards, so it already exists when they are given it.
  // Prepare may be null; it runs on each card before the sinks are added, so the recorders hold
  // only frames caused by a case's bytes.
  Twins(CardModel model, const std::function<void(VirtualCard&)>& prepare)
      : perByte(256, model, clock), block(256, model, clock) {
    for (VirtualCard* card : {&perByte, &block}) {
      if (prepare) prepare(*card);
    }
    perByte.AddSink(perByteFrames);
    block.AddSink(blockFrames);
  }
  ManualCardClock clock;
  VirtualCard perByte;
  VirtualCard block;
  std::shared_ptr<RecorderSink> perByteFrames = std::make_shared<RecorderSink>();
  std::shared_ptr<RecorderSink> blockFrames = std::make_shared<RecorderSink>();
};

struct WriteCase {
  const char* name;
  CardModel model;
  std::function<void(VirtualCard&)> prepare;
  std::vector<kdx33_Byte> bytes;
  std::size_t frames;  // that the bytes make each card transmit
};

TEST(ByteBlock, AWriteBlockLeavesTheCardAsItsBytesOneByOne) {
  const std::vector<WriteCase> cases = {
      {"levels", CardModel::kA12, nullptr, Bytes(kOutput, 512, 3), 0},
      {"parameter block keeps 16-bit values",
       CardModel::kA16,
       nullptr,
       {{kParamBlock + 2, 340}, {kParamBlock + 0, -1}, {kParamBlock + 15, 0x1234}},
       0},
      {"window edges and outside",
       CardModel::kA12,
       nullptr,
       {{-1, 7}, {0, 8}, {0xFFF, 9}, {0x1000, 10}, {-32768, 11}, {32767, 12}},
       0},
      {"repeat mode of a running single card is a byte",
       CardModel::kA16,
       [](VirtualCard& card) {
         card.InstallOwnImage();
         // Running single card: the repeat-mode byte written next must still act only as a plain
         // byte.
         card.Start();
       },
       {{kRepeatMode, kD2Trigger}, {kOutput, 1}},
       0},
      {"a trigger in the middle sends what is stored before it", CardModel::kD2, RunningDual,
       Join({Bytes(kOutput, 8, 40),
             Bytes(kOutputSecond, 4, 60),
             {{kRepeatMode, kD2Trigger}},
             Bytes(kOutput, 8, 80),
             Bytes(kOutputSecond + 4, 4, 90),
             {{kRepeatMode, kD2Trigger}}}),
       4},
      // Not running: no worker, whose frames would race with the test's.
      {"a stopped dual card: triggers, hardware repeat on and off", CardModel::kD2,
       [](VirtualCard& card) {
         card.InstallOwnImage();
         test::WriteBlock(card, test::Block(CardModel::kD2, false, 8));
       },
       Join({{{kRepeatMode, kD2Trigger}},
             Bytes(kOutput, 3, 1),
             {{kRepeatMode, test::card::kD2HardRepeat},
              {kRepeatMode, test::card::kD2SoftRepeat},
              {kRepeatMode, kD2Trigger}}}),
       0},
      {"frozen offset", CardModel::kA12,
       [](VirtualCard& card) {
         card.Write(kOutput + 1, 99);
         // The block then writes 11 to this frozen offset; both cards must end with the same value
         // there, whatever the freeze does.
         card.FreezeOffset(kOutput + 1);
       },
       Bytes(kOutput, 3, 10), 0},
      {"frozen repeat mode still triggers",
       CardModel::kD2,
       [](VirtualCard& card) {
         RunningDual(card);
         card.Write(kRepeatMode, kD2Trigger);
         // Repeat mode is held at the trigger value, so the later hard-repeat byte meets a frozen
         // offset, yet the case expects two frames from the bytes.
         card.FreezeOffset(kRepeatMode);
       },
       {{kOutput, 1}, {kRepeatMode, test::card::kD2HardRepeat}, {kOutput, 2}},
       2},
      {"verification fails once, then the byte sticks", CardModel::kA16,
       [](VirtualCard& card) { card.FailVerification(kOutput + 1, FaultRepeat::kOnce); },
       Join({Bytes(kOutput, 3, 0x3C), Bytes(kOutput, 3, 0x3C)}), 0},
      {"verification fails always",
       CardModel::kA16,
       [](VirtualCard& card) { card.FailVerification(kParamBlock + 2, FaultRepeat::kAlways); },
       {{kParamBlock + 2, 300}, {kParamBlock + 2, 5}},
       0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Twins twins(c.model, c.prepare);
    // The per-byte twin gets the case's bytes through separate Write calls in order; its twin gets
    // them all in one WriteBytes call.
    for (const kdx33_Byte& byte : c.bytes) twins.perByte.Write(byte.offset, byte.value);
    twins.block.WriteBytes(c.bytes);

    // ASSERT_EQ returns from the whole test, so the first differing offset also skips the
    // remaining cases.
    for (int offset = 0; offset < test::card::kWindowSize; ++offset) {
      ASSERT_EQ(twins.block.Read(offset), twins.perByte.Read(offset)) << "offset " << offset;
    }
    for (int row = 0; row < test::card::kParamBlockSize; ++row) {
      EXPECT_EQ(twins.block.ParamRow(row), twins.perByte.ParamRow(row)) << "row " << row;
    }
    const std::vector<Frame> expected = twins.perByteFrames->frames();
    const std::vector<Frame> frames = twins.blockFrames->frames();
    // Checking the per-byte count against the table first means a case that unexpectedly sends
    // nothing cannot pass just because both twins agree on zero frames.
    ASSERT_EQ(expected.size(), c.frames);
    ASSERT_EQ(frames.size(), expected.size());
    // Only universe and slots are compared; time stamps are not.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].universe, expected[i].universe) << "frame " << i;
      EXPECT_EQ(frames[i].slots, expected[i].slots) << "frame " << i;
    }
    // Block writes must also wake the repeat-mode worker exactly as often as the per-byte writes.
    EXPECT_EQ(twins.block.RepeatModeWakes(), twins.perByte.RepeatModeWakes());
  }
}

// The same as the table's trigger case, stated outright: the frames see the
// levels written before the trigger, not those after it.
TEST(ByteBlock, ATriggerInsideABlockTransmitsTheBytesBeforeIt) {
  ManualCardClock clock;
  VirtualCard d2(256, CardModel::kD2, clock);
  RunningDual(d2);
  auto recorder = std::make_shared<RecorderSink>();
  d2.AddSink(recorder);
  const std::vector<kdx33_Byte> bytes = {{kOutput, 11}, {kOutputSecond, 21}, {kRepeatMode, 96},
                                         {kOutput, 12}, {kOutputSecond, 22}, {kRepeatMode, 96}};
  // Each repeat-mode byte sends one frame per universe from the levels stored so far, so slot 0
  // runs 11, 21, then 12, 22.
  d2.WriteBytes(bytes);
  const std::vector<Frame> frames = recorder->frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].slots[0], 11);
  EXPECT_EQ(frames[1].slots[0], 21);
  EXPECT_EQ(frames[2].slots[0], 12);
  EXPECT_EQ(frames[3].slots[0], 22);
  EXPECT_EQ(d2.RepeatModeWakes(), 0u);  // triggers leave the worker asleep
}

struct ReadCase {
  const char* name;
  std::function<void(VirtualCard&)> prepare;
  std::vector<std::int16_t> offsets;
  std::size_t read;  // values read, the block ends after an out-of-range one
};

TEST(ByteBlock, AReadBlockGivesWhatReadsOneByOneGive) {
  // Stores 200 to 207 at kOutput to kOutput + 7, the values the read cases expect back.
  const auto levels = [](VirtualCard& card) { card.WriteBytes(Bytes(kOutput, 8, 200)); };
  const std::vector<ReadCase> cases = {
      {"levels, window edges and outside", levels, {0x400, 0x407, 0, 0xFFF, -1, 0x1000, 0x401}, 7},
      {"an override within the byte range goes on",
       [&](VirtualCard& card) {
         levels(card);
         card.OverrideRead(kOutput + 1, 77);
       },
       {0x400, 0x401, 0x402},
       3},
      {"an override above the byte range ends the block after it",
       [&](VirtualCard& card) {
         levels(card);
         // A value of 300 lies above the byte range; the block ends after reading it, so three of
         // the five offsets are read.
         card.OverrideRead(kOutput + 2, 300);
       },
       {0x400, 0x401, 0x402, 0x403, 0x404},
       3},
      {"a negative override outside the window ends it too",
       [&](VirtualCard& card) {
         levels(card);
         // A negative value read at the first offset ends the block at once, giving a count of
         // one.
         card.OverrideRead(0x1234, -1);
       },
       {0x1234, 0x400},
       1},
      {"faults elsewhere change nothing",
       [&](VirtualCard& card) {
         levels(card);
         card.FreezeOffset(kOutput);
       },
       {0x400, 0x401},
       2},
  };
  // Entries past the returned count must still hold this value, showing ReadBytes writes none of
  // them.
  constexpr std::int16_t kUntouched = -12345;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualCard a12(288, CardModel::kA12);
    c.prepare(a12);
    std::vector<kdx33_Byte> bytes;
    for (std::int16_t offset : c.offsets) bytes.push_back({offset, kUntouched});
    // ReadBytes returns how many entries it filled, which includes the one whose value ended the
    // block.
    ASSERT_EQ(a12.ReadBytes(bytes), c.read);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // A filled entry must equal what a single Read of the same offset gives, override included.
      EXPECT_EQ(bytes[i].value, i < c.read ? a12.Read(c.offsets[i]) : kUntouched) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace kepdmx33
