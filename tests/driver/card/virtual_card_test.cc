// The memory window and the processor state of a virtual card.
#include "card/virtual_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "driver/card/card_test_support.h"

namespace kepdmx33 {
namespace {

using test::card::kParamBlock;

// A freshly built card reports the address and model it was given, is stopped and not in its run
// loop, and reads zero at every offset of its window.
TEST(VirtualCard, NewCardIsStoppedWithBlankMemory) {
  VirtualCard d2(256, CardModel::kD2);
  EXPECT_EQ(d2.address(), 256);
  EXPECT_EQ(d2.model(), CardModel::kD2);
  EXPECT_EQ(d2.state(), ProcessorState::kStopped);
  EXPECT_FALSE(d2.InRunLoop());
  // The whole window is checked with ASSERT, so the first non-zero offset ends the test and is
  // named in the failure message.
  for (int offset = 0; offset < test::card::kWindowSize; ++offset) {
    ASSERT_EQ(d2.Read(offset), 0) << offset;
  }
}

// Writes at sample offsets are read back unchanged. The offsets run from the first byte, 0x000, to
// the last, 0xFFF, and the value 123 fits in one byte.
TEST(VirtualCard, KeepsWhatIsWrittenInsideTheWindow) {
  VirtualCard a12(288, CardModel::kA12);
  for (int offset : {0x000, 0x17D, 0x3F9, 0x400, 0x7FF, 0xC00, 0xDFF, 0xFFF}) {
    a12.Write(offset, 123);
    EXPECT_EQ(a12.Read(offset), 123) << offset;
  }
}

// Negative offsets and offsets from 0x1000 up lie outside the window. A write there is dropped
// without error, and a read there returns 0.
TEST(VirtualCard, IgnoresWritesOutsideTheWindowAndReadsZeroThere) {
  VirtualCard a12(288, CardModel::kA12);
  for (int offset : {-1, -32768, 0x1000, 0x7FFF}) {
    a12.Write(offset, 77);
    EXPECT_EQ(a12.Read(offset), 0) << offset;
  }
  // The full scan afterwards shows that none of the out-of-window writes landed anywhere inside
  // the window.
  for (int offset = 0; offset < test::card::kWindowSize; ++offset) {
    ASSERT_EQ(a12.Read(offset), 0) << offset;
  }
}

// Each offset holds one byte, but the parameter block also keeps the full written value, and
// ParamRow returns it. For example, 340 reads back as 340 - 256 = 84 through Read, while
// ParamRow(2) still gives 340.
TEST(VirtualCard, HoldsTheLowByteAndKeepsTheFullValueInTheParameterBlock) {
  VirtualCard a16(256, CardModel::kA16);
  a16.Write(kParamBlock + 2, 340);  // T(255) on a 16 MHz card
  EXPECT_EQ(a16.Read(kParamBlock + 2), 340 - 256);
  EXPECT_EQ(a16.ParamRow(2), 340);
  // A later, smaller write replaces the full value, so ParamRow keeps no earlier high part.
  a16.Write(kParamBlock + 2, 17);
  EXPECT_EQ(a16.ParamRow(2), 17);

  a16.Write(0x400, 300);  // outside the block only the byte counts
  EXPECT_EQ(a16.Read(0x400), 300 - 256);
}

// Pairs an action on the card with the processor state expected right after it.
struct StateStep {
  std::function<void(VirtualCard&)> action;
  ProcessorState expected;
};

// Each step is applied to the same card in order, so every expectation depends on the state the
// earlier steps left behind.
TEST(VirtualCard, ProcessorFollowsStartStopResetAndRelease) {
  VirtualCard a12(288, CardModel::kA12);
  // A second Start leaves the card running. Reset from stopped holds it in reset, and ResOff
  // releases it to running. Stop from reset gives stopped, and ResOff from stopped also gives
  // running.
  const std::vector<StateStep> steps = {
      {&VirtualCard::Start, ProcessorState::kRunning},
      {&VirtualCard::Start, ProcessorState::kRunning},
      {&VirtualCard::Stop, ProcessorState::kStopped},
      {&VirtualCard::Reset, ProcessorState::kHeldInReset},
      {&VirtualCard::ResOff, ProcessorState::kRunning},
      {&VirtualCard::Reset, ProcessorState::kHeldInReset},
      {&VirtualCard::Stop, ProcessorState::kStopped},
      {&VirtualCard::ResOff, ProcessorState::kRunning},
      {&VirtualCard::Stop, ProcessorState::kStopped},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].action(a12);
    EXPECT_EQ(a12.state(), steps[i].expected) << "step " << i;
  }
}

// For each of the three models, the model's firmware image is expected from offset 0 onward, with
// the next byte still 0. The processor is not started.
TEST(VirtualCard, InstallOwnImageWritesTheImageWithoutStarting) {
  for (CardModel model : {CardModel::kA12, CardModel::kA16, CardModel::kD2}) {
    VirtualCard target(256, model);
    target.InstallOwnImage();
    const auto image = FirmwareImage(model);
    for (int i = 0; i < static_cast<int>(image.size()); ++i) {
      ASSERT_EQ(target.Read(i), image[i]) << ModelName(model) << " byte " << i;
    }
    // The byte just past the image must still be zero, so the install writes nothing beyond the
    // image's length.
    EXPECT_EQ(target.Read(static_cast<int>(image.size())), 0);
    EXPECT_EQ(target.state(), ProcessorState::kStopped);
  }
}

// A12 refuses universe 1, and D2 refuses 2 and -1 with std::out_of_range. A level vector longer
// than 512 entries is std::invalid_argument instead. D2 accepts 512 levels for universe 1.
TEST(VirtualCard, RejectsUniversesItDoesNotHave) {
  VirtualCard a12(288, CardModel::kA12);
  VirtualCard d2(256, CardModel::kD2);
  const std::vector<std::uint8_t> levels(512, 1);
  EXPECT_THROW(a12.SetInput(1, levels), std::out_of_range);
  EXPECT_THROW(d2.SetInput(2, levels), std::out_of_range);
  EXPECT_THROW(d2.SetInput(-1, levels), std::out_of_range);
  EXPECT_THROW(d2.SetInput(0, std::vector<std::uint8_t>(513)), std::invalid_argument);
  EXPECT_NO_THROW(d2.SetInput(1, levels));
}

}  // namespace
}  // namespace kepdmx33
