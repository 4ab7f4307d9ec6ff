// The parameter table and the six transmission properties.
#include <gtest/gtest.h>

#include "support/control_fixture.h"

namespace kepdmx::test {
namespace {

// Each test uses a new control with its default parameter block in all 16 universes.
class TransmissionTest : public ControlTest {
 protected:
  void SetUp() override { CreateNew(); }
  // The rows are atomics; load reads the current value without a lock.
  std::int16_t Row(int u, int r) { return module().settings.ParamTable[u][r].load(); }
  // Every universe holds the same value in row r.
  void ExpectRowEverywhere(int r, std::int16_t v) {
    for (int u = 0; u < 16; ++u) EXPECT_EQ(Row(u, r), v) << "universe " << u << " row " << r;
  }
  std::vector<int> DirtyUniverses() {
    std::vector<int> out;
    for (int u = 0; u < 16; ++u) {
      if (module().settings.ParamsDirty[u].load()) out.push_back(u);
    }
    return out;
  }
};

TEST_F(TransmissionTest, DefaultsOfANewControl) {
  EXPECT_EQ(dmx.Startsync(), 88);
  EXPECT_EQ(dmx.Startbyte(), 0);
  EXPECT_EQ(dmx.IdleTime(), 0);
  EXPECT_EQ(dmx.Channels(), 512);
  EXPECT_EQ(dmx.Softrepeat(), kTrue);
  EXPECT_EQ(dmx.Interdigit_Time(), 0);
  const std::int16_t block[16] = {44, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) ExpectRowEverywhere(r, block[r]);
}

// Row 0 holds half the break, with halves rounded to even: 67 gives 34, 89 gives 44 and 255 gives
// 128. Values below 64 become 64 with a beep. The getter doubles row 0 but caps it at 127, so 255
// reads back as 254.
TEST_F(TransmissionTest, StartsyncHalvesToEvenWithMinimumAndClamp) {
  struct Case {
    std::uint8_t set;
    std::int16_t row;
    std::uint8_t reads;
    int beeps;
  };
  const Case cases[] = {{10, 32, 64, 1}, {63, 32, 64, 1},    {64, 32, 64, 0},
                        {65, 32, 64, 0}, {67, 34, 68, 0},    {89, 44, 88, 0},
                        {91, 46, 92, 0}, {254, 127, 254, 0}, {255, 128, 254, 0}};
  for (const Case& c : cases) {
    host.beeps = 0;
    dmx.Startsync(c.set);
    ExpectRowEverywhere(0, c.row);
    EXPECT_EQ(host.beeps, c.beeps) << int(c.set);
    EXPECT_EQ(dmx.Startsync(), c.reads) << int(c.set);
  }
  // The getter limited row 0 to 127 in every universe, without marking anything.
  ExpectRowEverywhere(0, 127);
}

// Row 3 is the count mod 256. The cases fit row 4 being (count − 1) / 256 with integer division,
// so 256 gives (0, 0), 257 gives (1, 1) and 512 gives (0, 1).
TEST_F(TransmissionTest, ChannelsPairs) {
  const std::tuple<std::int16_t, std::int16_t, std::int16_t> cases[] = {
      {512, 0, 1}, {256, 0, 0},   {257, 1, 1}, {300, 44, 1},
      {1, 1, 0},   {511, 255, 1}, {0, 0, 0},   {32767, 255, 127}};
  for (auto [v, low, high] : cases) {
    dmx.Channels(v);
    EXPECT_EQ(dmx.Channels(), v);
    ExpectRowEverywhere(3, low);
    ExpectRowEverywhere(4, high);
  }
}

// The count is stored and read back, but the rows keep the default pair for 512, and there is no
// notification and no mark.
TEST_F(TransmissionTest, NegativeChannelsOverflowAfterStoringTheCount) {
  module().cards.UniverseCount = 3;
  for (std::int16_t v : {std::int16_t{-1}, std::int16_t{-32768}}) {
    try {
      dmx.Channels(v);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::kOverflow);
    }
    EXPECT_EQ(dmx.Channels(), v);
    ExpectRowEverywhere(3, 0);
    ExpectRowEverywhere(4, 1);
  }
  EXPECT_TRUE(host.notifications.empty());
  EXPECT_TRUE(DirtyUniverses().empty());
}

// Any Softrepeat value other than exactly kTrue writes 128 to row 5. The getter already reports
// kFalse when universe 0's row 5 is 1. Each setter call notifies once under its property's name.
TEST_F(TransmissionTest, OtherRowsAndTheirCorrections) {
  dmx.Startbyte(204);
  dmx.IdleTime(192);
  dmx.Interdigit_Time(200);
  ExpectRowEverywhere(1, 204);
  ExpectRowEverywhere(2, 192);
  ExpectRowEverywhere(6, 44);
  EXPECT_EQ(host.beeps, 0);
  dmx.Softrepeat(kFalse);
  ExpectRowEverywhere(5, 128);
  EXPECT_EQ(dmx.Softrepeat(), kFalse);
  dmx.Softrepeat(Bool16(std::int16_t{1}));  // not exactly True: hardware repeat
  ExpectRowEverywhere(5, 128);
  dmx.Softrepeat(kTrue);
  ExpectRowEverywhere(5, 0);
  module().settings.ParamTable[0][5] = 1;
  EXPECT_EQ(dmx.Softrepeat(), kFalse);
  EXPECT_EQ(host.notifications,
            (std::vector<std::string>{"Startbyte", "IdleTime", "Interdigit_Time", "Softrepeat",
                                      "Softrepeat", "Softrepeat"}));
}

// The number of marked universes equals UniverseCount, so a count of 0 marks none and 16 marks
// all.
TEST_F(TransmissionTest, SettersMarkOnlyTheUniversesInUse) {
  for (int count : {0, 3, 16}) {
    for (auto& f : module().settings.ParamsDirty) f = 0;
    module().cards.UniverseCount = static_cast<std::uint8_t>(count);
    dmx.IdleTime(5);
    EXPECT_EQ(DirtyUniverses().size(), static_cast<std::size_t>(count));
  }
}

// The rows are written before the host is notified, and the marks come only after a successful
// notification.
TEST_F(TransmissionTest, FailingNotificationLeavesRowsWrittenButUnmarked) {
  module().cards.UniverseCount = 1;
  host.failNotifyWith = 440;
  try {
    dmx.Startbyte(7);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 440);
  }
  ExpectRowEverywhere(1, 7);
  EXPECT_TRUE(DirtyUniverses().empty());
}

}  // namespace
}  // namespace kepdmx::test
