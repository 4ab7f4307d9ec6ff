// Card discovery and the address table.
#include <gtest/gtest.h>

#include "support/control_fixture.h"

namespace kepdmx::test {
namespace {

class DiscoveryTest : public ControlTest {
 protected:
  std::vector<DriverCall> WritesTo(std::int16_t address) {
    std::vector<DriverCall> out;
    for (const auto& c : driver.callsOf("vbWByte")) {
      if (c.address == address) out.push_back(c);
    }
    return out;
  }
};

TEST_F(DiscoveryTest, FindsCardsInAddressOrderAndRestoresTheProbeByte) {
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
  const std::vector<DriverCall> first{{"vbCardAdr", 0, 0, 0},     {"vbRByte", 256, 0x400, 0},
                                      {"vbWByte", 256, 0x400, 123}, {"vbRByte", 256, 0x400, 0},
                                      {"vbWByte", 256, 0x400, 17}};
  const auto calls = driver.calls();
  EXPECT_EQ(std::vector<DriverCall>(calls.begin(), calls.begin() + 5), first);
  EXPECT_EQ(calls.size(), 1u + 4 + 3 + 4 + 3);  // 288 and 352 answer nothing
  EXPECT_TRUE(host.msgBoxes.empty());
  EXPECT_EQ(host.beeps, 0);
}

TEST_F(DiscoveryTest, ACardThatDoesNotRetainTheTestByteIsSkipped) {
  driver.cards = {256, 288};
  driver.readOverride[{288, 0x400}] = 5;  // its memory keeps returning the old value
  dmx.FindCards();
  EXPECT_EQ(dmx.UniversesAvailable(), 1);
  const auto writes = WritesTo(288);
  ASSERT_EQ(writes.size(), 1u);  // the 123 is not undone
  EXPECT_EQ(writes[0].value, 123);
}

TEST_F(DiscoveryTest, NoCardBeepsAndSaysSo) {
  driver.presence = 0;
  module().cards.UniverseCount = 3;
  dmx.FindCards();
  EXPECT_EQ(dmx.UniversesAvailable(), 0);
  EXPECT_EQ(host.log, (std::vector<std::string>{"beep", "msgbox:Keine Karte gefunden!"}));
  EXPECT_EQ(host.msgBoxes[0].buttons, kMsgBoxOkOnly);
  EXPECT_FALSE(host.msgBoxes[0].title);
  EXPECT_EQ(driver.calls().size(), 1u);
}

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
    RecordingDriver failing;
    failing.cards = {256, 288};
    failing.failAt = {c.failingCall, errc::kFileNotFound};
    Runtime rt(failing, timer, sysdir);
    FakeHost h;
    DMX control(rt, h);
    EXPECT_NO_THROW(control.FindCards());
    EXPECT_EQ(h.log, std::vector<std::string>{std::string("msgbox:") + c.message});
    EXPECT_EQ(control.UniversesAvailable(), c.found);
  }
}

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

TEST_F(DiscoveryTest, DeviceAdrIndexesSixteenEntries) {
  EXPECT_EQ(dmx.DeviceAdr(15), 0);
  try {
    dmx.DeviceAdr(16);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kSubscriptOutOfRange);
  }
}

TEST_F(DiscoveryTest, WinSysPathEndsInOneSeparator) {
  EXPECT_EQ(dmx.WinSysPath(), "/usr/lib/kepdmx/");
  sysdir.dir = "";
  EXPECT_EQ(dmx.WinSysPath(), "/");
  sysdir.dir = std::string(300, 'x');  // does not fit the buffer
  EXPECT_EQ(dmx.WinSysPath(), "/");
}

}  // namespace
}  // namespace kepdmx::test
