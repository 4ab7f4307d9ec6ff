#include <algorithm>
#include <chrono>
#include <thread>

#include "refresh/refresh_fixture.h"

namespace kepdmx::test {
namespace {

using card::kTypeA12;
using card::kTypeA16;
using card::kTypeD2;

// The default block, encoded: 12 MHz rows as stored; 16 MHz time rows scaled
// (break 44 -> 58); the dual card's repeat row as 64 or 128.
const std::vector<int> kBlockA12{44, 0, 0, 0, 1, 0};
const std::vector<int> kBlockA16Send{58, 0, 0, 0, 1, 0, 0, 0, 0};
const std::vector<int> kBlockA16Receive{58, 0, 0, 0, 1, 0, 0, 0, 255};
const std::vector<int> kBlockD2Soft{58, 0, 0, 0, 1, 64};
const std::vector<int> kBlockD2Hard{58, 0, 0, 0, 1, 128};

std::function<int(int)> Only(int channel, int level) {
  return [=](int ch) { return ch == channel ? level : 0; };
}

TEST_F(RefreshTest, A12WritesMarkedBlockAndStoredLevelsBetweenStopAndStart) {
  Place(0, kTypeA12, 256);
  EXPECT_EQ(TickCalls(), (Calls().Add(Stop(256)).Add(Start(256))));

  dmx.Send(0, 10, 255);
  m().settings.ParamsDirty[0] = 1;
  EXPECT_EQ(TickCalls(), (Calls()
                              .Add(Stop(256))
                              .Block(256, kBlockA12)
                              .Levels(256, 0x400, Only(10, 255))
                              .Add(Start(256))));
  EXPECT_EQ(m().settings.ParamsDirty[0], 0);
  // The levels' mark stays: every later tick rewrites all of them.
  EXPECT_EQ(m().buffers.OutputDirty[0], 1);
  EXPECT_EQ(TickCalls(),
            (Calls().Add(Stop(256)).Levels(256, 0x400, Only(10, 255)).Add(Start(256))));
}

TEST_F(RefreshTest, A16TurnsToReceivingAndBackAsSendAndReceiveAsk) {
  Place(0, kTypeA16, 288);
  for (int ch = 0; ch < card::kChannels; ++ch) driver.at(288, 0x600 + ch) = ch % 256;
  dmx.Send(0, 3, 77);
  dmx.Receive(0, 0);  // first call: enables receiving

  // Both flags while sending: turns to receiving, reads, writes no levels.
  auto receiving = Calls().Add(Stop(288)).Block(288, kBlockA16Receive).Reads(288, 0x600);
  EXPECT_EQ(TickCalls(), receiving.Add(Start(288)));
  EXPECT_EQ(m().buffers.SendRequested[0], 0);
  EXPECT_EQ(m().buffers.ReceiveEnabled[0], 1);
  EXPECT_EQ(m().settings.ParamTable[0][8], 255);
  EXPECT_EQ(In(5, 0), 5);
  EXPECT_EQ(In(300, 0), 44);
  EXPECT_EQ(TickCalls(), (Calls().Add(Stop(288)).Reads(288, 0x600).Add(Start(288))));

  // A Send turns it back to sending, consuming the receive flag.
  dmx.Send(0, 4, 88);
  auto levels = [](int ch) { return ch == 3 ? 77 : ch == 4 ? 88 : 0; };
  EXPECT_EQ(TickCalls(), (Calls()
                              .Add(Stop(288))
                              .Block(288, kBlockA16Send)
                              .Levels(288, 0x400, levels)
                              .Add(Start(288))));
  EXPECT_EQ(m().buffers.ReceiveEnabled[0], 0);
  EXPECT_EQ(m().buffers.SendRequested[0], 1);
  EXPECT_EQ(TickCalls(), (Calls().Add(Stop(288)).Levels(288, 0x400, levels).Add(Start(288))));
}

// A stop cuts the frame a single card is sending: a tick restarts such a card
// only once the frame of its last start is out (the program's start, break,
// mark and slots), and refreshes the other cards first. A card receiving has
// no frame to wait for.
TEST_F(RefreshTest, ASingleCardIsRestartedOnlyOnceItsFrameIsOut) {
  using std::chrono::microseconds;
  Place(0, kTypeA12, 256);
  Place(1, kTypeD2, 320);
  Place(3, kTypeA16, 288);
  m().settings.ParamTable[3][8] = 255;  // receiving
  auto order = [](const std::vector<DriverCall>& calls) {
    std::vector<std::int16_t> addresses;  // each card once, in the order of its first call
    for (const DriverCall& c : calls) {
      if (std::find(addresses.begin(), addresses.end(), c.address) == addresses.end()) {
        addresses.push_back(c.address);
      }
    }
    return addresses;
  };
  const std::vector<std::int16_t> inOrder{256, 320, 288};
  EXPECT_EQ(order(TickCalls()), inOrder);
  EXPECT_TRUE(timer.waits().empty());

  // At once again: the A12's default frame, 150 + 88 + 8 + 513 * 44 us from its start.
  const std::vector<DriverCall> second = TickCalls();
  EXPECT_EQ(order(second), (std::vector<std::int16_t>{320, 288, 256}));
  EXPECT_EQ(second.back(), Start(256));
  ASSERT_EQ(timer.waits().size(), 1u);
  EXPECT_EQ(timer.waits()[0], microseconds(22818));

  // Part of a frame later, the rest of it; a whole frame later, none.
  timer.Advance(microseconds(10000));
  TickCalls();
  ASSERT_EQ(timer.waits().size(), 2u);
  EXPECT_EQ(timer.waits()[1], microseconds(12818));
  timer.Advance(microseconds(23000));
  EXPECT_EQ(order(TickCalls()), inOrder);
  EXPECT_EQ(timer.waits().size(), 2u);
}

TEST_F(RefreshTest, D2InSoftwareRepeatWritesChangedLevelsTriggersAndReadsBack) {
  Place(0, kTypeD2, 320);  // universes 0 and 1
  dmx.Send(1, 2, 9);
  m().settings.ParamsDirty[0] = 1;
  m().settings.ParamsDirty[1] = 1;  // the second universe has no block of its own
  Calls first;
  first.Block(320, kBlockD2Soft);
  for (int ch = 0; ch < card::kChannels; ++ch) {
    first.Add(Write(320, 0x400 + ch, 0)).Add(Write(320, 0x600 + ch, ch == 2 ? 9 : 0));
  }
  EXPECT_EQ(TickCalls(), first.Add(Write(320, 0x3F5, 96)));
  EXPECT_EQ(m().buffers.OutputDirty[0], 0);

  // Unchanged levels: only the trigger, until receiving is enabled (through
  // the second universe, which passes it to the first).
  EXPECT_EQ(TickCalls(), (Calls().Add(Write(320, 0x3F5, 96))));
  driver.at(320, 0x807) = 11;
  driver.at(320, 0xC07) = 22;
  dmx.Receive(1, 0);
  Calls withReads;
  withReads.Add(Write(320, 0x3F5, 96));
  for (int ch = 0; ch < card::kChannels; ++ch) {
    withReads.Add(Read(320, 0x800 + ch)).Add(Read(320, 0xC00 + ch));
  }
  EXPECT_EQ(TickCalls(), withReads);
  EXPECT_EQ(In(7, 0), 11);
  EXPECT_EQ(In(7, 1), 22);
}

TEST_F(RefreshTest, D2InHardwareRepeatGetsOnlyItsMarkedBlock) {
  Place(0, kTypeD2, 320);
  dmx.Softrepeat(kFalse);  // marks both universes
  driver.clearCalls();
  dmx.Send(0, 1, 5);  // direct: straight to the card, and marked
  dmx.Receive(0, 0);
  EXPECT_EQ(driver.calls(), (Calls().Add(Write(320, 0x401, 5))));
  EXPECT_EQ(TickCalls(), (Calls().Block(320, kBlockD2Hard)));
  EXPECT_EQ(TickCalls(), Calls());
}

// Runs of bytes reach the driver as blocks (a driver with fast paths takes each
// in one step), the whole tick inside one bracket.
TEST_F(RefreshTest, ATickHandsItsRunsOfBytesToTheDriverAsBlocksInOneBracket) {
  Place(0, kTypeD2, 320);
  Place(2, kTypeA16, 256);
  m().settings.ParamTable[2][8] = 255;  // receiving
  dmx.Send(0, 1, 5);
  dmx.Receive(0, 0);  // the dual card's inputs are read from now on
  driver.recordBlocks = true;
  std::vector<DriverCall> blocks;
  for (const DriverCall& c : TickCalls()) {
    if (c.fn != "vbWByte" && c.fn != "vbRByte") blocks.push_back(c);
  }
  const std::vector<DriverCall> expected{{"BeginTick", 0, 0, 0},
                                         {"WriteBytes", 320, 0x400, 1024},
                                         {"ReadBytes", 320, 0x800, 1024},
                                         Stop(256),
                                         {"ReadBytes", 256, 0x600, 512},
                                         Start(256),
                                         {"EndTick", 0, 0, 0}};
  EXPECT_EQ(blocks, expected);
}

TEST_F(RefreshTest, UniversesWithoutAKnownCardCostNoCall) {
  Place(0, kTypeA12, 256);
  m().cards.UniverseCount = 0;
  EXPECT_EQ(TickCalls(), Calls());
  Place(1, 7, 288);  // an unknown type code
  m().cardState.CardType[0] = 0;
  EXPECT_EQ(TickCalls(), Calls());
  EXPECT_EQ(m().tickDiagnostics.ticks, 2u);
}

TEST_F(RefreshTest, ErrorInATickIsRecordedAndLaterTicksRunThroughTheTimer) {
  Place(0, kTypeA16, 256);
  Place(1, kTypeA12, 288);
  m().settings.ParamTable[0][8] = 255;  // receiving
  driver.readOverride[{256, 0x605}] = 300;
  dmx.Enabled(kTrue);  // run mode: starts the timer and marks both blocks
  ASSERT_EQ(timer.active(), 1u);

  timer.FireAll();
  EXPECT_EQ(m().tickDiagnostics.errors, 1u);
  EXPECT_EQ(m().tickDiagnostics.lastErrorNumber, 6);
  EXPECT_EQ(driver.callsOf("vbDMXStart"), (Calls().Add(Start(288))));  // the next card went on

  driver.readOverride.clear();
  driver.clearCalls();
  m().settings.ParamsDirty[0] = 1;
  driver.failAt = {2, 57};  // the block's first byte on the first card
  timer.FireAll();
  EXPECT_EQ(m().tickDiagnostics.errors, 2u);
  EXPECT_EQ(m().tickDiagnostics.lastErrorNumber, 57);
  EXPECT_EQ(m().settings.ParamsDirty[0], 1);  // put back: the block is still to be written

  driver.failAt.reset();
  EXPECT_EQ(timer.active(), 1u);
  driver.clearCalls();
  timer.FireAll();
  EXPECT_EQ(m().tickDiagnostics.errors, 2u);
  EXPECT_EQ(m().tickDiagnostics.ticks, 3u);
  EXPECT_EQ(driver.callsOf("vbWByte").size(), 16u);  // the block, then reads only
  EXPECT_EQ(m().settings.ParamsDirty[0], 0);
}

TEST_F(RefreshTest, DualCardAtTheLastUniverseIsAnErrorNotAReadPastTheTables) {
  Place(0, kTypeA12, 256);
  Place(15, kTypeD2, 352);
  m().buffers.OutputDirty[15] = 1;
  EXPECT_EQ(TickCalls(), (Calls().Add(Stop(256)).Add(Start(256))));
  EXPECT_EQ(m().tickDiagnostics.errors, 1u);
  EXPECT_EQ(m().tickDiagnostics.lastErrorNumber, 9);
}

TEST_F(RefreshTest, TickSkipsACardTheHostHoldsAndKeepsItsMarks) {
  Place(0, kTypeA12, 256);
  Place(1, kTypeA12, 288);
  m().settings.ParamsDirty[0] = 1;
  {
    auto hold = m().cardState.locks.HoldCard(256);
    std::thread([this] { Tick(); }).join();  // never waits for the held card
  }
  EXPECT_EQ(driver.calls(), (Calls().Add(Stop(288)).Add(Start(288))));
  EXPECT_EQ(m().tickDiagnostics.skippedBusyCards, 1u);
  EXPECT_EQ(m().settings.ParamsDirty[0], 1);
  EXPECT_EQ(driver.callsOf("vbWByte").size(), 0u);
  Tick();
  EXPECT_EQ(driver.callsOf("vbWByte").size(), 16u);
}

// The host's thread steps in while a cycle writes: its mark reaches the card
// at the next tick.
TEST_F(RefreshTest, SendDuringDualCardLevelWritesIsWrittenAtTheNextTick) {
  Place(0, kTypeD2, 320);
  dmx.Send(0, 0, 1);
  driver.OnceAt(0x400 + 100, [this] { dmx.Send(0, 50, 42); });  // channel 50 already written
  Tick();
  EXPECT_EQ(driver.at(320, 0x432), 0);
  EXPECT_EQ(m().buffers.OutputDirty[0], 1);
  Tick();
  EXPECT_EQ(driver.at(320, 0x432), 42);
  EXPECT_EQ(m().buffers.OutputDirty[0], 0);
}

TEST_F(RefreshTest, SetterDuringBlockWriteIsWrittenAtTheNextTick) {
  Place(0, kTypeA12, 256);
  m().settings.ParamsDirty[0] = 1;
  driver.OnceAt(0x3F1, [this] { dmx.Startbyte(7); });  // the start code byte already written
  Tick();
  EXPECT_EQ(driver.at(256, 0x3F1), 0);
  Tick();
  EXPECT_EQ(driver.at(256, 0x3F1), 7);
  EXPECT_EQ(m().settings.ParamsDirty[0], 0);
}

}  // namespace
}  // namespace kepdmx::test
