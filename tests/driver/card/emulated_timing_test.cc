// The line timing of the emulated cards' programs: in hardware repeat each card
// model sends frames of the block's nominal length, N = (gap + 44) × (slots + 1)
// + break + 8 + pause µs measured from break to break, with the break, the mark
// after break and the slot time of the block on the decoded line.
//
// Tolerances:
// - 12 MHz: a machine cycle is 1 µs and the program shifts the bits out itself,
//   so every time is exact.
// - 16 MHz: the rows count machine cycles of 0.75 µs, which DecodeFrame undoes,
//   so break, gap and pause are whole cycles too; the break is exact. A slot is
//   44 µs = 58 2/3 cycles: the program writes the UART on a schedule of 59, 59,
//   58 cycles, so the frame, a whole number of cycles, is within a cycle of N
//   (-1/3 .. +1). The UART starts a slot at the next tick of its 4 µs bit clock,
//   so the mark after break is within a bit time and a cycle of 8 µs and the
//   pause within a bit time and 3 cycles of the block's. A write that finds the
//   UART late waits 2 cycles (twice a frame at most), which the pause gives
//   back: the mean slot time, over the slots' starts, is within a bit time and
//   those waits over the slot count.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "card/recorder_sink.h"
#include "driver/card/card_test_support.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;

struct Block {
  const char* name;
  int breakRow;  // as the control keeps them: µs, the break in pairs
  int pauseUs;
  int gapUs;
  int channels;
};

const Block kBlocks[] = {
    {"default", 44, 0, 0, 512},
    {"long break and pause", 127, 116, 0, 512},
    {"gap of 3 us", 44, 0, 3, 512},
    {"gap of 10 us and a pause", 44, 7, 10, 200},
    {"24 channels", 44, 0, 0, 24},
    {"one channel", 44, 0, 0, 1},
    {"largest rows", 127, 191, 44, 512},           // 191: the largest pause a 16 MHz row byte holds
    {"short break, three channels", 30, 0, 1, 3},  // 60 us: breaks end above 52 us
};

// The rows the control writes for the model: time rows scaled by 16/12
// (rounded down) on the 16 MHz cards.
ParamRows Rows(CardModel model, const Block& b) {
  auto time = [&](int us) {
    return static_cast<std::int16_t>(IsSixteenMHz(model) ? 16 * us / 12 : us);
  };
  ParamRows rows = test::Block(model, true, b.channels);
  rows[0] = time(b.breakRow);
  rows[2] = time(b.pauseUs);
  rows[6] = time(b.gapUs);
  return rows;
}

// What a 16 MHz program adds to a short pause so that the last slot's stop bits
// end before the next break while the mark after break stays at 8 us or more:
// the pause made 6 cycles with a gap under 3 cycles, 6 - gap with a longer one.
double ShortPauseCycles(const ParamRows& rows) {
  const int pause = rows[2];
  const int gap = rows[6];
  if (pause >= 6 || (gap >= 3 && gap + pause >= 6)) return 0;
  return gap < 3 ? 6 - pause : 6 - gap - pause;
}

double Us(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

TEST(EmulatedTiming, FramesLastTheNominalLengthWithTheBlocksBreakMarkAndSlotTime) {
  for (CardModel model : {CardModel::kA12, CardModel::kA16, CardModel::kD2}) {
    const bool sixteen = IsSixteenMHz(model);
    const double cycleUs = sixteen ? 0.75 : 1.0;
    for (const Block& b : kBlocks) {
      SCOPED_TRACE(testing::Message() << ModelName(model) << ", " << b.name);
      ManualCardClock clock;
      VirtualCard card(256, model, clock, CardBehaviour::kEmulated);
      auto recorder = std::make_shared<RecorderSink>();
      card.AddSink(recorder);
      card.InstallOwnImage();
      const ParamRows rows = Rows(model, b);
      test::WriteBlock(card, rows);
      test::WriteLevels(card, test::card::kOutput, 0);
      if (model == CardModel::kD2) test::WriteLevels(card, test::card::kOutputSecond, 1);
      const Frame nominal = DecodeFrame(model, rows);
      if (model == CardModel::kD2) {
        card.ResOff();
      } else {
        card.Start();
      }
      // On the 16 MHz cards the frame is N to within a machine cycle, plus up
      // to 6 cycles (4.5 us) for a short pause.
      const double periodUs = nominal.PeriodUs() + (sixteen ? ShortPauseCycles(rows) * cycleUs : 0);
      clock.Advance(std::chrono::microseconds(static_cast<int>(periodUs * 6)));
      clock.AwaitSleepers(1);
      const std::vector<Frame> all = recorder->frames();  // not the one the stop cuts short
      card.Stop();

      for (int universe = 0; universe < UniverseCount(model); ++universe) {
        SCOPED_TRACE(testing::Message() << "universe " << universe);
        std::vector<Frame> frames;
        for (const Frame& f : all) {
          if (f.universe == universe) frames.push_back(f);
        }
        ASSERT_GE(frames.size(), 4u);
        const double slots = nominal.slotCount;
        const double gapTolerance = sixteen ? (4.0 + 4 * cycleUs) / slots : 1e-6;
        for (std::size_t i = 0; i < frames.size(); ++i) {
          const Frame& f = frames[i];
          SCOPED_TRACE(testing::Message() << "frame " << i);
          ASSERT_EQ(f.slotCount, nominal.slotCount);
          ASSERT_EQ(f.slots[nominal.slotCount - 1], test::Level(universe, nominal.slotCount - 1));
          EXPECT_NEAR(f.breakUs, nominal.breakUs, 1e-6);
          if (sixteen) {
            EXPECT_GE(f.markAfterBreakUs, 8.0);
            EXPECT_LE(f.markAfterBreakUs, 8.0 + 4.0 + 3 * cycleUs);
          } else {
            EXPECT_NEAR(f.markAfterBreakUs, 8.0, 1e-6);
          }
          EXPECT_NEAR(f.slotGapUs, nominal.slotGapUs, gapTolerance);
          if (i + 1 < frames.size()) {
            EXPECT_NEAR(f.pauseUs,
                        nominal.pauseUs + (sixteen ? ShortPauseCycles(rows) * cycleUs : 0),
                        sixteen ? 4.0 + 3 * cycleUs : 1e-6);
          }
          if (i + 1 < frames.size()) {
            const double measured = Us(frames[i + 1].timestamp - f.timestamp);
            if (sixteen) {
              EXPECT_GE(measured, periodUs - cycleUs / 3 - 1e-3);
              EXPECT_LE(measured, periodUs + cycleUs + 1e-3);
            } else {
              EXPECT_NEAR(measured, periodUs, 1e-3);
            }
          }
        }
      }
    }
  }
}

// The dual card takes a block the control changes while it runs from the next
// break on: its frames then have the new length.
TEST(EmulatedTiming, TheDualCardFollowsABlockChangedWhileItRuns) {
  ManualCardClock clock;
  VirtualCard card(256, CardModel::kD2, clock, CardBehaviour::kEmulated);
  auto recorder = std::make_shared<RecorderSink>();
  card.AddSink(recorder);
  card.InstallOwnImage();
  ParamRows rows = Rows(CardModel::kD2, {"", 44, 0, 0, 24});
  test::WriteBlock(card, rows);
  card.ResOff();
  clock.Advance(20ms);
  clock.AwaitSleepers(1);
  rows = Rows(CardModel::kD2, {"", 60, 20, 6, 8});
  test::WriteBlock(card, rows);
  recorder->Clear();
  clock.Advance(20ms);
  clock.AwaitSleepers(1);
  card.Stop();

  const Frame nominal = DecodeFrame(CardModel::kD2, rows);
  std::vector<Frame> frames;
  for (const Frame& f : recorder->frames()) {
    if (f.universe == 0 && f.slotCount == nominal.slotCount) frames.push_back(f);
  }
  ASSERT_GE(frames.size(), 3u);
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
    EXPECT_DOUBLE_EQ(frames[i].breakUs, nominal.breakUs);
    EXPECT_NEAR(Us(frames[i + 1].timestamp - frames[i].timestamp), nominal.PeriodUs(), 0.75);
  }
}

}  // namespace
}  // namespace kepdmx33
