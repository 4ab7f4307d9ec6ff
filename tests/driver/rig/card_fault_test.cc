// Faults a card or the rig can be given, so that tests of the control can meet
// what real cards do wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/card/card_test_support.h"
#include "rig/driver_error.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

using test::card::kTypeReport;

TEST(CardFault, FrozenOffsetKeepsItsOldValue) {
  VirtualCard a12(288, CardModel::kA12);
  a12.Write(0x400, 9);
  a12.FreezeOffset(0x400);
  a12.Write(0x400, 123);
  EXPECT_EQ(a12.Read(0x400), 9);
  a12.Write(0x401, 123);  // its neighbour is sound
  EXPECT_EQ(a12.Read(0x401), 123);

  a12.ClearFaults();
  a12.Write(0x400, 123);
  EXPECT_EQ(a12.Read(0x400), 123);
}

TEST(CardFault, ReadOverrideAnswersOutsideTheByteRange) {
  VirtualCard a12(288, CardModel::kA12);
  a12.Write(0x800, 5);
  a12.OverrideRead(0x800, 300);
  EXPECT_EQ(a12.Read(0x800), 300);
  a12.OverrideRead(0x800, -1);
  EXPECT_EQ(a12.Read(0x800), -1);
  a12.OverrideRead(0x1234, 256);  // also outside the window
  EXPECT_EQ(a12.Read(0x1234), 256);

  a12.ClearFaults();
  EXPECT_EQ(a12.Read(0x800), 5);
  EXPECT_EQ(a12.Read(0x1234), 0);
}

TEST(CardFault, VerificationFailsOnceThenTheByteSticks) {
  VirtualCard a16(256, CardModel::kA16);
  a16.FailVerification(10, FaultRepeat::kOnce);
  a16.Write(10, 0x3C);
  EXPECT_NE(a16.Read(10), 0x3C);
  a16.Write(10, 0x3C);
  EXPECT_EQ(a16.Read(10), 0x3C);
}

TEST(CardFault, VerificationFailsAlways) {
  VirtualCard a16(256, CardModel::kA16);
  a16.FailVerification(10, FaultRepeat::kAlways);
  for (int value : {0, 0x3C, 255}) {
    a16.Write(10, static_cast<std::int16_t>(value));
    EXPECT_NE(a16.Read(10), value) << value;
  }
}

TEST(CardFault, BadTypeReportOnceThenTheRealCode) {
  VirtualCard d2(256, CardModel::kD2);
  test::LoadImage(d2, CardModel::kA12);
  d2.BadTypeReport(7, FaultRepeat::kOnce);
  d2.ResOff();
  EXPECT_EQ(d2.Read(kTypeReport), 7);
  d2.Reset();
  d2.ResOff();
  EXPECT_EQ(d2.Read(kTypeReport), 5);
}

TEST(CardFault, BadTypeReportAlways) {
  VirtualCard a16(256, CardModel::kA16);
  test::LoadImage(a16, CardModel::kA12);
  a16.BadTypeReport(0, FaultRepeat::kAlways);
  for (int pass = 0; pass < 2; ++pass) {
    a16.Write(kTypeReport, 99);
    a16.Start();
    EXPECT_EQ(a16.Read(kTypeReport), 0) << pass;
    a16.Stop();
  }
}

TEST(RigFault, TheNthCallFailsAndDoesNothingElse) {
  auto rig = Rig::DefaultRig();
  rig->FailCall(3, 53);
  EXPECT_EQ(rig->CardAdr(0), 2);             // call 1
  EXPECT_EQ(rig->WByte(288, 0x400, 11), 1);  // call 2
  try {
    rig->WByte(288, 0x400, 22);  // call 3
    FAIL() << "call 3 did not fail";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.number(), 53);
  }
  EXPECT_EQ(rig->RByte(288, 0x400), 11);  // call 4: the failed write left nothing
  EXPECT_EQ(rig->callCount(), 4u);
  EXPECT_EQ(rig->DMXStart(288), 1);  // call 5
}

TEST(RigFault, CountsAllSevenFunctionsAndEmptyAddresses) {
  auto rig = Rig::DefaultRig();
  rig->FailCall(8, 48);
  rig->CardAdr(0);
  rig->RByte(320, 0);  // no card there: counts all the same
  rig->WByte(256, 0, 0);
  rig->DMXStop(288);
  rig->DMXStart(288);
  rig->DMXReset(256);
  rig->DMXResOff(256);
  EXPECT_THROW(rig->DMXStart(288), DriverError);
  EXPECT_EQ(rig->callCount(), 8u);
}

TEST(RigFault, CallsBeforeTheFaultIsArmedDoNotCount) {
  auto rig = Rig::DefaultRig();
  rig->CardAdr(0);
  rig->CardAdr(0);
  rig->FailCall(2, 53);
  EXPECT_NO_THROW(rig->CardAdr(0));
  EXPECT_THROW(rig->CardAdr(0), DriverError);

  // Counting that is on already goes on when a fault is armed.
  rig->CountCalls();
  rig->CardAdr(0);
  rig->FailCall(2, 54);
  EXPECT_THROW(rig->CardAdr(0), DriverError);
}

struct BlockFaultCase {
  std::int16_t address;
  std::uint64_t failAt;  // counted from 1 at the block's first byte
  std::int32_t done;     // bytes the block did before the failure
  std::int32_t stored;   // of them, those the card took
};

// The failing call hits its byte: those before it take effect, it and those
// after it do not, and the block reports how many it did.
TEST(RigFault, AFailingCallInsideABlockEndsItAtThatByte) {
  const std::vector<BlockFaultCase> cases = {
      {288, 1, 0, 0}, {288, 3, 2, 2},
      {288, 5, 4, 4}, {288, 6, 5, 5},  // after the block: no failure
      {320, 3, 2, 0},                  // no card
  };
  for (const BlockFaultCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "card " << c.address << ", call " << c.failAt);
    const bool fails = c.failAt <= 5;
    std::vector<kdx33_Byte> bytes;
    for (std::int16_t i = 0; i < 5; ++i)
      bytes.push_back({static_cast<std::int16_t>(0x400 + i), 10});

    auto writes = Rig::DefaultRig();
    writes->FailCall(c.failAt, 53);
    if (fails) {
      try {
        writes->WriteBytes(c.address, bytes);
        ADD_FAILURE() << "the write block did not fail";
      } catch (const BlockError& error) {
        EXPECT_EQ(error.number(), 53);
        EXPECT_EQ(error.done(), c.stored);
      }
    } else {
      EXPECT_EQ(writes->WriteBytes(c.address, bytes), c.stored);
    }
    for (std::int16_t i = 0; i < 5; ++i) {
      EXPECT_EQ(writes->Card(288)->Read(0x400 + i), i < c.stored ? 10 : 0) << "byte " << i;
    }

    auto reads = Rig::DefaultRig();
    for (std::int16_t i = 0; i < 5; ++i) reads->WByte(288, static_cast<std::int16_t>(0x400 + i), i);
    reads->FailCall(c.failAt, 57);
    for (kdx33_Byte& byte : bytes) byte.value = -9;
    if (fails) {
      try {
        reads->ReadBytes(c.address, bytes);
        ADD_FAILURE() << "the read block did not fail";
      } catch (const BlockError& error) {
        EXPECT_EQ(error.number(), 57);
        EXPECT_EQ(error.done(), c.done);
      }
    } else {
      EXPECT_EQ(reads->ReadBytes(c.address, bytes), c.done);
    }
    for (std::int16_t i = 0; i < 5; ++i) {
      const std::int16_t value = c.address == 288 ? i : 255;
      EXPECT_EQ(bytes[i].value, i < c.done ? value : -9) << "byte " << i;
    }
  }
}

// Faults of the card act byte by byte in a block through the rig, whether or
// not calls are counted.
TEST(RigFault, AReadOverrideEndsAReadBlockAfterIt) {
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "not counted");
    auto rig = Rig::DefaultRig();
    if (counted) rig->CountCalls();
    rig->Card(288)->OverrideRead(0x401, 256);
    std::vector<kdx33_Byte> bytes = {{0x400, -9}, {0x401, -9}, {0x402, -9}};
    EXPECT_EQ(rig->ReadBytes(288, bytes), 2);
    EXPECT_EQ(bytes[0].value, 0);
    EXPECT_EQ(bytes[1].value, 256);
    EXPECT_EQ(bytes[2].value, -9);
    EXPECT_EQ(rig->callCount(), counted ? 2u : 0u);
  }
}

}  // namespace
}  // namespace kepdmx33
