// The processor of an emulated card on its own, run to any clock: what it
// hands out of its lines, wherever a run ends.
#include "card/emulated_processor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "driver/card/card_test_support.h"

namespace kepdmx33 {
namespace {

namespace card = kepdmx::card;

// A dual card's frames of one trigger end on its two lines a few microseconds
// apart. However the runs fall around those ends, one TakeFrames hands out
// both, so that a sync packet after a round follows the whole trigger.
TEST(EmulatedProcessor, HandsOutTheFramesADualCardSendsInStepTogether) {
  std::array<std::uint8_t, 0x1000> window{};
  const auto image = FirmwareImage(CardModel::kD2);
  std::copy(image.begin(), image.end(), window.begin());
  const ParamRows block = test::Block(CardModel::kD2, false, 512);
  for (int r = 0; r < card::kParamBlockSize; ++r) {
    window[card::kParamBlock + r] = static_cast<std::uint8_t>(block[r]);
  }
  // The tests' pattern: the last slots of the two universes end in other bits,
  // so the lines' last changes lie 24 us apart.
  for (int ch = 0; ch < card::kChannels; ++ch) {
    window[card::kOutput + ch] = test::Level(0, ch);
    window[card::kOutputSecond + ch] = test::Level(1, ch);
  }
  EmulatedProcessor processor(CardModel::kD2, window);
  processor.Reset(TypeCode(CardModel::kD2));
  processor.RunTo(processor.ClocksIn(5000));
  window[card::kRepeatMode] = card::kD2Trigger;

  // A microsecond at a time, until well after the frames' end.
  std::vector<std::size_t> handedOut;
  for (int us = 5000; us < 35000; ++us) {
    processor.RunTo(processor.ClocksIn(us));
    const auto frames = processor.TakeFrames();
    if (!frames.empty()) handedOut.push_back(frames.size());
  }
  EXPECT_EQ(handedOut, std::vector<std::size_t>{2});
}

}  // namespace
}  // namespace kepdmx33
