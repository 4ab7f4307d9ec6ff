// Card discovery and the address table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dynamic_card_driver.h"
#include "rig/rig.h"
#include "support/control_fixture.h"
#include "support/rig_driver.h"

namespace kepdmx::test {
namespace {

// Fixture over ControlTest: driver, dmx, host and sysdir come from that base, so each test starts
// from its fresh state.
class DiscoveryTest : public ControlTest {
 protected:
  // Keeps only the recorded byte writes aimed at one card address, in call order; the tests use it
  // to see whether a probe write was put back.
  std::vector<DriverCall> WritesTo(std::int16_t address) {
    std::vector<DriverCall> out;
    for (const auto& c : driver.callsOf("vbWByte")) {
      if (c.address == address) out.push_back(c);
    }
    return out;
  }
};

TEST_F(DiscoveryTest, FindsCardsInAddressOrderAndRestoresTheProbeByte) {
  // Only 256 and 320 hold cards; the call count below shows that 288 and 352 are probed as well
  // and answer nothing.
  driver.cards = {256, 320};
  driver.at(256, 0x400) = 17;
  driver.at(320, 0x400) = 99;
  dmx.FindCards();
  EXPECT_EQ(dmx.UniversesAvailable(), 2);
  EXPECT_EQ(dmx.DeviceAdr(0), 256);
  EXPECT_EQ(dmx.DeviceAdr(1), 320);
  EXPECT_EQ(dmx.DeviceAdr(), 256);
  EXPECT_EQ(driver.at(256, 0x400), 17);
  EXPECT_EQ(driver.at(320, 0x400), 99);
  // Expected opening: one vbCardAdr query, then at the first card a read of the probe offset, a
  // write of 123, a read-back and a write that restores the saved 17.
  const std::vector<DriverCall> first{{"vbCardAdr", 0, 0, 0},
                                      {"vbRByte", 256, 0x400, 0},
                                      {"vbWByte", 256, 0x400, 123},
                                      {"vbRByte", 256, 0x400, 0},
                                      {"vbWByte", 256, 0x400, 17}};
  const auto calls = driver.calls();
  EXPECT_EQ(std::vector<DriverCall>(calls.begin(), calls.begin() + 5), first);
  // Count traced in address order: 1 query, 4 calls at 256 (read, write, read-back, restore), 3 at
  // 288 (read, write, read-back, no restore), 4 at 320, 3 at 352, 15 in all.
  EXPECT_EQ(calls.size(), 1u + 4 + 3 + 4 + 3);  // 288 and 352 answer nothing
  EXPECT_TRUE(host.msgBoxes.empty());
  EXPECT_EQ(host.beeps, 0);
}

TEST_F(DiscoveryTest, ACardThatDoesNotRetainTheTestByteIsSkipped) {
  driver.cards = {256, 288};
  // Every read of 288 at 0x400 returns 5, so the read-back never matches 123 and that address is
  // not taken as a card.
  driver.readOverride[{288, 0x400}] = 5;  // its memory keeps returning the old value
  dmx.FindCards();
  EXPECT_EQ(dmx.UniversesAvailable(), 1);
  const auto writes = WritesTo(288);
  // Only the probe write shows up: a failed read-back leaves 123 on the card instead of restoring
  // the old byte.
  ASSERT_EQ(writes.size(), 1u);  // the 123 is not undone
  EXPECT_EQ(writes[0].value, 123);
}

TEST_F(DiscoveryTest, NoCardBeepsAndSaysSo) {
  driver.presence = 0;
  // A stale count of 3 shows that an empty search sets the count to 0 rather than keeping the old
  // value.
  module().cards.UniverseCount = 3;
  dmx.FindCards();
  EXPECT_EQ(dmx.UniversesAvailable(), 0);
  // The beep is logged before the message box.
  EXPECT_EQ(host.log, (std::vector<std::string>{"beep", "msgbox:Keine Karte gefunden!"}));
  EXPECT_EQ(host.msgBoxes[0].buttons, kMsgBoxOkOnly);
  EXPECT_FALSE(host.msgBoxes[0].title);
  EXPECT_EQ(driver.calls().size(), 1u);
}

// Calls are counted from 1: call 1 is the presence query and call 2 the first read at 256; call 6
// is the first read at 288, after the four calls that found 256.
TEST_F(DiscoveryTest, FailuresAreReportedByStageAndKeepWhatWasFound) {
  struct Case {
    int failingCall;
    const char* message;
    std::uint8_t found;
  };
  const Case cases[] = {
      {1, "kepdmx33.dll not found. Please copy this dll into the windows system directory.", 0},
      {2, "Error while searching for Cards.", 0},
      {6, "Error while searching for Cards.", 1},  // first read at 288, after 256 was found
  };
  for (const Case& c : cases) {
    // Each case builds its own driver, runtime, host and control, so the failure counter starts at
    // 1 for every case.
    RecordingDriver failing;
    failing.cards = {256, 288};
    failing.failAt = {c.failingCall, errc::kFileNotFound};
    Runtime rt(failing, timer, sysdir);
    FakeHost h;
    DMX control(rt, h);
    EXPECT_NO_THROW(control.FindCards());
    // Failures are reported through a single message box, with no beep, and FindCards does not
    // throw.
    EXPECT_EQ(h.log, std::vector<std::string>{std::string("msgbox:") + c.message});
    // Cards found before the failing call stay in the count: with the failure at call 6, 256 has
    // already been found, so the count is 1.
    EXPECT_EQ(control.UniversesAvailable(), c.found);
  }
}

// The first search fills entries 0 to 2; the second finds only 352, overwrites entry 0 and lowers
// the count to 1, while entries 1 and 2 keep 288 and 320.
TEST_F(DiscoveryTest, ASecondSearchKeepsOldEntriesAboveTheNewCount) {
  driver.cards = {256, 288, 320};
  dmx.FindCards();
  driver.cards = {352};
  dmx.FindCards();
  EXPECT_EQ(dmx.UniversesAvailable(), 1);
  EXPECT_EQ(dmx.DeviceAdr(0), 352);
  EXPECT_EQ(dmx.DeviceAdr(1), 288);
  EXPECT_EQ(dmx.DeviceAdr(2), 320);
}

// The table has 16 entries: index 15 reads 0 before any search, and index 16 raises subscript out
// of range.
TEST_F(DiscoveryTest, DeviceAdrIndexesSixteenEntries) {
  EXPECT_EQ(dmx.DeviceAdr(15), 0);
  try {
    dmx.DeviceAdr(16);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kSubscriptOutOfRange);
  }
}

TEST_F(DiscoveryTest, WinSysPathEndsInOneSeparatorAndTakesNoneOfADirectoryTooLong) {
  // The buffer holds 255 characters with the terminating zero.
  const struct {
    std::string directory, path;
  } cases[] = {{"/usr/lib/kepdmx", "/usr/lib/kepdmx/"},
               {"", "/"},
               {std::string(254, 'x'), std::string(254, 'x') + "/"},
               {std::string(255, 'x'), "/"},
               {std::string(300, 'x'), "/"}};
  // Traced: a 254-character directory plus the separator fills the buffer, while 255 or more
  // characters drop the directory entirely and leave only the separator, as an empty directory
  // does.
  for (const auto& [directory, path] : cases) {
    // The trace shows the length, so a failing case can be identified without printing a
    // 300-character string.
    SCOPED_TRACE(directory.size());
    sysdir.dir = directory;
    EXPECT_EQ(dmx.WinSysPath(), path);
  }
}

}  // namespace
}  // namespace kepdmx::test

// ---- against the virtual cards and the real binding ----

namespace kepdmx::test {
namespace {

// Each call runs a search through a fresh Runtime and DMX over the given driver and collects the
// found addresses in table order.
class VirtualDiscoveryTest : public ::testing::Test {
 protected:
  void Discover(CardDriver& d) {
    Runtime rt(d, timer, sysdir);
    DMX control(rt, host);
    control.FindCards();
    found.clear();
    // Only entries below the count are read, so leftovers from an earlier search never appear in
    // found.
    for (int u = 0; u < control.UniversesAvailable(); ++u) {
      found.push_back(control.DeviceAdr(static_cast<std::uint8_t>(u)));
    }
  }
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  FakeHost host;
  std::vector<std::int16_t> found;
};

// 0x100 and 0x140 are 256 and 320; the byte each virtual card already holds at 0x400 must survive
// the probe.
TEST_F(VirtualDiscoveryTest, CardsAt0x100And0x140KeepTheirProbeByte) {
  kepdmx33::Rig rig({{0x100, kepdmx33::CardModel::kD2}, {0x140, kepdmx33::CardModel::kA16}});
  rig.Card(0x100)->Write(0x400, 17);
  rig.Card(0x140)->Write(0x400, 201);
  RigDriver driver(rig);
  Discover(driver);
  EXPECT_EQ(found, (std::vector<std::int16_t>{256, 320}));
  EXPECT_EQ(rig.Card(0x100)->Read(0x400), 17);
  EXPECT_EQ(rig.Card(0x140)->Read(0x400), 201);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(VirtualDiscoveryTest, FrozenProbeByteSkipsTheCardAndAFailingProbeKeepsTheFirst) {
  kepdmx33::Rig rig({{256, kepdmx33::CardModel::kA12}, {288, kepdmx33::CardModel::kA12}});
  // Writes to the frozen offset have no effect, so the read-back at 256 fails and only 288 is
  // found.
  rig.Card(256)->FreezeOffset(0x400);
  RigDriver driver(rig);
  Discover(driver);
  EXPECT_EQ(found, std::vector<std::int16_t>{288});

  kepdmx33::Rig rig2({{256, kepdmx33::CardModel::kA12}, {288, kepdmx33::CardModel::kA12}});
  // Call 6 comes after the query and the four calls that found 256, so 256 is kept when this call
  // fails.
  rig2.FailCall(6, 57);  // the first read at 288
  RigDriver driver2(rig2);
  Discover(driver2);
  EXPECT_EQ(found, std::vector<std::int16_t>{256});
  EXPECT_EQ(host.msgBoxes.back().prompt, "Error while searching for Cards.");
}

TEST_F(VirtualDiscoveryTest, MissingDriverLibraryGivesTheStageOneMessageOnly) {
  // No library exists under this name, so the failure happens at the first stage and produces only
  // that stage's message.
  DynamicCardDriver driver("libkepdmx33-absent.so");
  EXPECT_NO_THROW(Discover(driver));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(host.beeps, 0);
  ASSERT_EQ(host.msgBoxes.size(), 1u);
  EXPECT_EQ(host.msgBoxes[0].prompt,
            "kepdmx33.dll not found. Please copy this dll into the windows system directory.");
}

// Found by name beside the control library: DefaultRuntimeTest, through libkepdmx.so.
TEST_F(VirtualDiscoveryTest, TheDriverLibraryOffersTheDefaultRig) {
  // With the variable unset, the test expects the library's default rig to answer at 256 and 288.
  unsetenv("KEPDMX33_CONFIG");
  DynamicCardDriver driver(KEPDMX33_LIBRARY_PATH);
  Discover(driver);
  EXPECT_EQ(found, (std::vector<std::int16_t>{256, 288}));
}

}  // namespace
}  // namespace kepdmx::test
