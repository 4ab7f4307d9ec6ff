// What a card does when its processor starts, by the image in its memory.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "card/recorder_sink.h"
#include "driver/card/card_test_support.h"

namespace kepdmx33 {
namespace {

using test::card::kParamBlock;
using test::card::kTypeReport;

// Every model the recognition tests loop over.
const CardModel kModels[] = {CardModel::kA12, CardModel::kA16, CardModel::kD2};

// Starts a card the way the control starts its model.
void StartAsItsModel(VirtualCard& target) {
  // The dual card is started by releasing its reset, the single cards by Start, as the tests below
  // do for their own images.
  if (target.model() == CardModel::kD2) {
    target.ResOff();
  } else {
    target.Start();
  }
}

// The A12 image serves as the identification image on every model. Started either way, it makes
// each card report its own TypeCode, not the A12's.
TEST(Recognition, IdentificationImageReportsTheCardsOwnCode) {
  for (CardModel model : kModels) {
    for (bool byStart : {true, false}) {
      VirtualCard target(256, model);
      test::LoadImage(target, CardModel::kA12);
      if (byStart) {
        target.Start();
      } else {
        target.ResOff();
      }
      EXPECT_EQ(target.Read(kTypeReport), TypeCode(model))
          << ModelName(model) << (byStart ? " started" : " released");
    }
  }
}

// The identification image reports on every model but reaches the run loop only on the A12. The D2
// released with it stays out of the run loop.
TEST(Recognition, IdentificationImageRunsTheRunLoopOnlyOnTheTwelveMHzCard) {
  VirtualCard a12(288, CardModel::kA12);
  test::LoadImage(a12, CardModel::kA12);
  a12.Start();
  EXPECT_TRUE(a12.InRunLoop());

  VirtualCard d2(256, CardModel::kD2);
  test::LoadImage(d2, CardModel::kA12);
  d2.ResOff();
  EXPECT_FALSE(d2.InRunLoop());
}

// With its own image and a software repeat block, each model reaches the run loop and reports its
// code. The block is written before the start because the start reads it.
TEST(Recognition, OwnImageReportsAndRuns) {
  for (CardModel model : kModels) {
    VirtualCard target(256, model);
    auto recorder = std::make_shared<RecorderSink>();
    target.AddSink(recorder);
    test::LoadImage(target, model);
    test::WriteBlock(target, test::Block(model, false));
    StartAsItsModel(target);
    EXPECT_TRUE(target.InRunLoop()) << ModelName(model);
    EXPECT_EQ(target.Read(kTypeReport), TypeCode(model)) << ModelName(model);
    // Software repeat: a single card sends one frame per start, the dual card
    // waits for its trigger.
    EXPECT_EQ(recorder->size(), model == CardModel::kD2 ? 0u : 1u) << ModelName(model);
  }
}

TEST(Recognition, DualCardImageIsRecognisedAfterTheBlockOverwroteItsLastBytes) {
  VirtualCard d2(256, CardModel::kD2);
  d2.InstallOwnImage();
  // Recognition must skip the first two block bytes. The control writes them before the release,
  // and the image would otherwise no longer match.
  d2.Write(kParamBlock + 0, 66);  // the image holds 0 at 0x3F0 and 0x3F1
  d2.Write(kParamBlock + 1, 0xCC);
  d2.ResOff();
  EXPECT_TRUE(d2.InRunLoop());
}

struct DeadImageCase {
  const char* what;
  CardModel card;
  CardModel image;
  // The card model, the image loaded onto it, and the byte that is XORed with 0x55, which changes
  // any byte.
  int damagedByte;  // -1: the image as it is
};

TEST(Recognition, ForeignDamagedOrMissingImageDoesNothing) {
  const std::vector<DeadImageCase> cases = {
      {"A12 image damaged", CardModel::kA12, CardModel::kA12, 1},
      {"A12 image damaged at its end", CardModel::kA12, CardModel::kA12, 381},
      {"identification image damaged on an A16", CardModel::kA16, CardModel::kA12, 1},
      {"A16 image damaged", CardModel::kA16, CardModel::kA16, 2},
      {"D2 image damaged", CardModel::kD2, CardModel::kD2, 1},
      {"D2 image damaged below the block", CardModel::kD2, CardModel::kD2, 0x3EF},
      {"identification image damaged on a D2", CardModel::kD2, CardModel::kA12, 2},
      {"D2 image on an A12", CardModel::kA12, CardModel::kD2, -1},
      {"D2 image on an A16", CardModel::kA16, CardModel::kD2, -1},
  };
  for (const DeadImageCase& c : cases) {
    VirtualCard target(256, c.card);
    auto recorder = std::make_shared<RecorderSink>();
    target.AddSink(recorder);
    test::LoadImage(target, c.image);
    if (c.damagedByte >= 0) {
      target.Write(c.damagedByte, static_cast<std::int16_t>(target.Read(c.damagedByte) ^ 0x55));
    }
    test::WriteBlock(target, test::Block(c.card, false));
    target.Start();
    // A trigger write, so that a D2 that did run would send frames. A single card that did run
    // would already have sent one at Start.
    target.Write(test::card::kRepeatMode, test::card::kD2Trigger);
    // A foreign or damaged image leaves the report at 0, keeps the card out of the run loop and
    // sends nothing.
    EXPECT_EQ(target.Read(kTypeReport), 0) << c.what;
    EXPECT_FALSE(target.InRunLoop()) << c.what;
    EXPECT_EQ(recorder->size(), 0u) << c.what;
  }
}

TEST(Recognition, BlankCardDoesNothing) {
  for (CardModel model : kModels) {
    VirtualCard target(256, model);
    auto recorder = std::make_shared<RecorderSink>();
    target.AddSink(recorder);
    // With no image, the processor still runs, but it never reaches the run loop or writes a type
    // report.
    StartAsItsModel(target);
    EXPECT_EQ(target.state(), ProcessorState::kRunning);
    EXPECT_FALSE(target.InRunLoop());
    EXPECT_EQ(target.Read(kTypeReport), 0);
    EXPECT_EQ(recorder->size(), 0u);
  }
}

TEST(Recognition, HappensAgainAtEveryStart) {
  VirtualCard a16(256, CardModel::kA16);
  a16.InstallOwnImage();
  a16.Start();
  EXPECT_TRUE(a16.InRunLoop());
  a16.Stop();
  // Byte 0 lies in the image, so the next Start's recognition fails. That proves the check is made
  // again at each start and is not kept from the first.
  a16.Write(0, 0xFF);  // the image is damaged while the card is stopped
  a16.Start();
  EXPECT_FALSE(a16.InRunLoop());
}

}  // namespace
}  // namespace kepdmx33
