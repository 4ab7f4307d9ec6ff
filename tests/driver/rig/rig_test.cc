// The rig: the seven driver operations on a set of virtual cards.
#include "rig/rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "card/recorder_sink.h"
#include "config/rig_config.h"
#include "driver/card/card_test_support.h"

namespace kepdmx33 {
namespace {

using test::card::kOutput;
using test::card::kRepeatMode;

// The default rig's cards acting fast: their frames come out at each start.
std::unique_ptr<Rig> FastDefaultRig() {
  return std::make_unique<Rig>(
      std::vector<CardConfig>{{256, CardModel::kD2, false}, {288, CardModel::kA12, false}});
}

// CardAdr(0) answers the number of cards, and addresses 320 and 0 hold none.
TEST(Rig, DefaultRigHoldsAnEmulatedDualCardAt256AndTwelveMHzCardAt288) {
  auto rig = Rig::DefaultRig();
  EXPECT_EQ(rig->CardAdr(0), 2);
  ASSERT_NE(rig->Card(256), nullptr);
  EXPECT_EQ(rig->Card(256)->model(), CardModel::kD2);
  EXPECT_EQ(rig->Card(256)->behaviour(), CardBehaviour::kEmulated);
  ASSERT_NE(rig->Card(288), nullptr);
  EXPECT_EQ(rig->Card(288)->model(), CardModel::kA12);
  EXPECT_EQ(rig->Card(288)->behaviour(), CardBehaviour::kEmulated);
  EXPECT_EQ(rig->Card(320), nullptr);
  EXPECT_EQ(rig->Card(0), nullptr);
}

// With no card at an address, reads give 255 and every other operation gives 0; the second read,
// still 255, shows that the write stored nothing.
TEST(Rig, AnAddressWithoutACardReadsAsAnEmptyBus) {
  auto rig = Rig::DefaultRig();
  for (std::int16_t address : {0, 255, 320, 352, -1}) {
    EXPECT_EQ(rig->RByte(address, 0x400), 255) << address;
    EXPECT_EQ(rig->WByte(address, 0x400, 123), 0) << address;
    EXPECT_EQ(rig->RByte(address, 0x400), 255) << address;
    EXPECT_EQ(rig->DMXStart(address), 0);
    EXPECT_EQ(rig->DMXStop(address), 0);
    EXPECT_EQ(rig->DMXReset(address), 0);
    EXPECT_EQ(rig->DMXResOff(address), 0);
  }
}

// Each operation answers 1 when a card sits at the address. Seen through the card's state, ResOff
// and Start set it running, Reset holds it in reset and Stop stops it.
TEST(Rig, OperationsReachTheCardAtTheAddress) {
  auto rig = Rig::DefaultRig();
  EXPECT_EQ(rig->WByte(288, 0x400, 123), 1);
  EXPECT_EQ(rig->RByte(288, 0x400), 123);
  EXPECT_EQ(rig->RByte(256, 0x400), 0);  // the other card is untouched

  VirtualCard& d2 = *rig->Card(256);
  VirtualCard& a12 = *rig->Card(288);
  EXPECT_EQ(rig->DMXResOff(256), 1);
  EXPECT_EQ(d2.state(), ProcessorState::kRunning);
  EXPECT_EQ(rig->DMXReset(256), 1);
  EXPECT_EQ(d2.state(), ProcessorState::kHeldInReset);
  EXPECT_EQ(rig->DMXStart(288), 1);
  EXPECT_EQ(a12.state(), ProcessorState::kRunning);
  EXPECT_EQ(rig->DMXStop(288), 1);
  EXPECT_EQ(a12.state(), ProcessorState::kStopped);
}

// A card keeps only the low eight bits of a value, so 300 reads back as 44, and 0x1000 lies
// outside the window and reads 0.
TEST(Rig, BlocksOfBytesReachTheCardAtTheAddress) {
  auto rig = Rig::DefaultRig();
  const std::vector<kdx33_Byte> levels = {{kOutput, 1}, {kOutput + 1, 300}, {0x1000, 3}};
  EXPECT_EQ(rig->WriteBytes(288, levels), 3);
  std::vector<kdx33_Byte> read = {{kOutput, -9}, {kOutput + 1, -9}, {0x1000, -9}};
  EXPECT_EQ(rig->ReadBytes(288, read), 3);
  EXPECT_EQ(read[0].value, 1);
  EXPECT_EQ(read[1].value, 300 - 256);
  EXPECT_EQ(read[2].value, 0);             // outside the window
  EXPECT_EQ(rig->RByte(256, kOutput), 0);  // the other card is untouched

  // No card: nothing stored, an empty bus read.
  EXPECT_EQ(rig->WriteBytes(320, levels), 0);
  // With no card, a read block still fills every entry with 255 and answers the number of entries,
  // while the write block before it stored nothing and answered 0.
  EXPECT_EQ(rig->ReadBytes(320, read), 3);
  for (const kdx33_Byte& byte : read) EXPECT_EQ(byte.value, 255);
  EXPECT_EQ(rig->WriteBytes(288, {}), 0);
  EXPECT_EQ(rig->ReadBytes(288, {}), 0);
}

// Counting is off until a test turns it on; then every call counts, each byte
// of a block as one.
TEST(Rig, CountsCallsFromWhenToldTo) {
  auto rig = Rig::DefaultRig();
  rig->CardAdr(0);
  rig->WByte(288, kOutput, 1);
  EXPECT_EQ(rig->callCount(), 0u);

  rig->CountCalls();
  rig->CardAdr(0);
  std::vector<kdx33_Byte> bytes = {{kOutput, 1}, {kOutput + 1, 2}, {kOutput + 2, 3}};
  EXPECT_EQ(rig->WriteBytes(288, bytes), 3);
  EXPECT_EQ(rig->ReadBytes(320, bytes), 3);  // no card: counts all the same
  EXPECT_EQ(rig->WriteBytes(320, bytes), 0);
  // One CardAdr plus three blocks of three bytes, each byte counted: 1 + 9 = 10.
  EXPECT_EQ(rig->callCount(), 10u);
  EXPECT_EQ(rig->RByte(288, kOutput + 2), 3);

  rig->CountCalls();  // from 0 again
  rig->DMXStart(288);
  EXPECT_EQ(rig->callCount(), 1u);
}

// Cards come out sorted by address whatever their order in the list, and a negative address is
// kept. The card configured with true holds its model's firmware image from the start; the others
// read 0.
TEST(Rig, CardsOfAConfigurationInAddressOrder) {
  Rig rig(
      {{352, CardModel::kA16, false}, {-2, CardModel::kA12, false}, {300, CardModel::kD2, true}});
  EXPECT_EQ(rig.CardAdr(0), 3);
  ASSERT_EQ(rig.cards().size(), 3u);
  EXPECT_EQ(rig.cards()[0]->address(), -2);
  EXPECT_EQ(rig.cards()[1]->address(), 300);
  EXPECT_EQ(rig.cards()[2]->address(), 352);
  EXPECT_EQ(rig.RByte(300, 2), FirmwareImage(CardModel::kD2)[2]);  // loaded
  EXPECT_EQ(rig.RByte(352, 0), 0);                                 // blank
}

TEST(Rig, WithoutCards) {
  Rig rig({});
  EXPECT_EQ(rig.CardAdr(0), 0);
  EXPECT_EQ(rig.RByte(256, 0x400), 255);
}

TEST(Rig, RefusesTwoCardsAtOneAddress) {
  EXPECT_THROW(Rig({{256, CardModel::kA12, false}, {256, CardModel::kD2, false}}),
               std::invalid_argument);
}

// One recorder on every card sees the frames of both cards in the order they were made, each
// tagged with its card's address.
TEST(Rig, SinkForAllCards) {
  auto rig = FastDefaultRig();
  auto recorder = std::make_shared<RecorderSink>();
  rig->AddSinkToAll(recorder);
  rig->Card(256)->InstallOwnImage();
  rig->Card(288)->InstallOwnImage();
  rig->DMXResOff(256);
  rig->WByte(256, kRepeatMode, test::card::kD2Trigger);
  rig->DMXStart(288);
  const auto frames = recorder->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].address, 256);
  EXPECT_EQ(frames[1].address, 256);
  EXPECT_EQ(frames[2].address, 288);
}

// The host's thread and the timer thread at once, as the control drives the
// cards: the timer refreshes both cards while the host writes levels directly and
// probes. Run under ThreadSanitizer this checks the locking.
TEST(Rig, TwoThreadsAtOnce) {
  auto rig = FastDefaultRig();
  auto recorder = std::make_shared<RecorderSink>();
  rig->AddSinkToAll(recorder);
  rig->Card(256)->InstallOwnImage();
  rig->Card(288)->InstallOwnImage();
  test::WriteBlock(*rig->Card(256), test::Block(CardModel::kD2, true, 16));
  rig->CountCalls();
  rig->DMXResOff(256);  // hardware repeat: the card's worker runs throughout

  constexpr int kTicks = 200;
  std::thread timer([&] {
    for (int tick = 0; tick < kTicks; ++tick) {
      rig->DMXStop(288);
      for (int ch = 0; ch < 16; ++ch) rig->WByte(288, static_cast<std::int16_t>(kOutput + ch), 7);
      rig->DMXStart(288);
      rig->RByte(256, 0x800);
    }
  });
  for (int i = 0; i < kTicks; ++i) {
    rig->WByte(256, static_cast<std::int16_t>(kOutput + i % 16), static_cast<std::int16_t>(i));
    rig->RByte(288, 0x400);
    rig->Card(256)->SetInput(1, std::vector<std::uint8_t>(512, static_cast<std::uint8_t>(i)));
  }
  timer.join();
  rig->DMXReset(256);

  // Each timer tick makes 1 + 16 + 1 + 1 = 19 calls and each host pass 2, since SetInput goes to
  // the card rather than through the rig. DMXResOff before and DMXReset after add 2: 200 * 19 +
  // 200 * 2 + 2 = 4202.
  EXPECT_EQ(rig->callCount(), static_cast<std::uint64_t>(kTicks * (2 + 16 + 1) + kTicks * 2 + 2));
  // The host's last write, with i = 199, goes to kOutput + 7 with value 199. The timer writes only
  // to card 288, so nothing overwrites it.
  EXPECT_EQ(rig->RByte(256, kOutput + (kTicks - 1) % 16), (kTicks - 1) & 0xFF);
  // The last SetInput filled the input with 199, and that value shows at 0xC00.
  EXPECT_EQ(rig->RByte(256, 0xC00), (kTicks - 1) & 0xFF);
  EXPECT_GE(recorder->size(), static_cast<std::size_t>(kTicks));  // one per start of 288
}

// Points the configuration variable at a temporary file and undoes both in TearDown, so no case
// leaves the variable or the file to the next.
class RigFromEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv(kConfigVariable);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  void WriteConfig(const std::string& text) {
    // One file per process: CTest runs the cases side by side.
    path_ = ::testing::TempDir() + "kepdmx33_rig_test_" + std::to_string(getpid()) + ".toml";
    std::ofstream(path_) << text;
    setenv(kConfigVariable, path_.c_str(), 1);
  }
  std::string path_;
};

// An unset variable and an empty one both give the two-card default rig.
TEST_F(RigFromEnvironment, DefaultRigWithoutTheVariable) {
  unsetenv(kConfigVariable);
  EXPECT_EQ(Rig::FromEnvironment()->CardAdr(0), 2);
  setenv(kConfigVariable, "", 1);
  EXPECT_EQ(Rig::FromEnvironment()->CardAdr(0), 2);
}

TEST_F(RigFromEnvironment, TheFileTheVariableNames) {
  WriteConfig("[[card]]\naddress = 320\ntype = \"A16\"\n");
  auto rig = Rig::FromEnvironment();
  EXPECT_EQ(rig->CardAdr(0), 1);
  ASSERT_NE(rig->Card(320), nullptr);
  EXPECT_EQ(rig->Card(320)->model(), CardModel::kA16);
}

// The file parses but names an unknown card type, and FromEnvironment passes the ConfigError on
// instead of building the default rig.
TEST_F(RigFromEnvironment, ABadFileIsAConfigError) {
  WriteConfig("[[card]]\naddress = 320\ntype = \"B7\"\n");
  EXPECT_THROW(Rig::FromEnvironment(), ConfigError);
}

}  // namespace
}  // namespace kepdmx33
