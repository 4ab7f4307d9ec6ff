// Saving and loading the stored property set.
#include <gtest/gtest.h>

#include "support/control_fixture.h"
#include "support/memory_bag.h"

namespace kepdmx::test {
namespace {

// Order in which WriteProperties saves the keys; the load reads them in this order too, which is
// why a failing key's position fixes the count of keys read in the failure test.
const std::vector<std::string> kKeyOrder = {"Enabled",         "Channels",     "Startsync",
                                            "Startbyte",       "IdleTime",     "Softrepeat",
                                            "Interdigit_Time", "IntervalTime", "Automatic_Init"};

class PersistenceTest : public ControlTest {
 protected:
  // The set a new control saves.
  MemoryBag SavedNewControl() {
    // CreateNew first, so the bag holds the values of a new control.
    CreateNew();
    MemoryBag bag;
    dmx.UserControl_WriteProperties(bag);
    return bag;
  }
  void Load(MemoryBag& bag) { dmx.UserControl_ReadProperties(bag); }
};

TEST_F(PersistenceTest, SavingANewControlWritesAllNineKeysInOrderTyped) {
  MemoryBag bag = SavedNewControl();
  EXPECT_EQ(bag.order, kKeyOrder);
  // Booleans are stored as Bool, Channels and IntervalTime as 16-bit integers and the four timing
  // values as 8-bit values; Channels also carries the string DMX1 as its fallback.
  EXPECT_EQ(bag.values["Enabled"], PropertyValue{kTrue});
  EXPECT_EQ(bag.values["Channels"], PropertyValue{std::int16_t{512}});
  EXPECT_EQ(bag.values["Startsync"], PropertyValue{std::uint8_t{88}});
  EXPECT_EQ(bag.values["Startbyte"], PropertyValue{std::uint8_t{0}});
  EXPECT_EQ(bag.values["IdleTime"], PropertyValue{std::uint8_t{0}});
  EXPECT_EQ(bag.values["Softrepeat"], PropertyValue{kTrue});
  EXPECT_EQ(bag.values["Interdigit_Time"], PropertyValue{std::uint8_t{0}});
  EXPECT_EQ(bag.values["IntervalTime"], PropertyValue{std::int16_t{50}});
  EXPECT_EQ(bag.values["Automatic_Init"], PropertyValue{kTrue});
  EXPECT_EQ(bag.fallbacks["Channels"], PropertyValue{std::string("DMX1")});
}

TEST_F(PersistenceTest, RoundTripOfEveryProperty) {
  CreateNew();
  dmx.Channels(300);
  dmx.Startsync(120);
  dmx.Startbyte(204);
  dmx.IdleTime(30);
  dmx.Softrepeat(kFalse);
  dmx.Interdigit_Time(10);
  dmx.IntervalTime(40);
  dmx.Automatic_Init(kFalse);
  // Enabled is saved from the host's enabled state, so clearing host.enabled is what makes the
  // stored value False.
  host.enabled = kFalse;
  MemoryBag bag;
  dmx.UserControl_WriteProperties(bag);

  // A second process: a fresh runtime, loaded in design mode.
  Runtime rt2(driver, timer, sysdir);
  FakeHost host2;
  host2.userMode = kFalse;
  DMX loaded(rt2, host2);
  // The second runtime shares the driver, timer and system directory but has its own module state,
  // so every value read back below comes from the bag.
  loaded.UserControl_ReadProperties(bag);
  EXPECT_EQ(loaded.Enabled(), kFalse);
  EXPECT_EQ(loaded.Channels(), 300);
  EXPECT_EQ(loaded.Startsync(), 120);
  EXPECT_EQ(loaded.Startbyte(), 204);
  EXPECT_EQ(loaded.IdleTime(), 30);
  EXPECT_EQ(loaded.Softrepeat(), kFalse);
  EXPECT_EQ(loaded.Interdigit_Time(), 10);
  EXPECT_EQ(loaded.IntervalTime(), 40);
  EXPECT_EQ(loaded.Automatic_Init(), kFalse);
  EXPECT_EQ(loaded.lblDMX().caption, "DMX");  // the caption is not stored
  EXPECT_EQ(loaded.lblDMX().backColor, kIndicatorRed);
}

TEST_F(PersistenceTest, LoadPreparesBuffersAndCountsOneUniverse) {
  MemoryBag bag = SavedNewControl();
  // Plant stale values and three universes; a load in design mode zeroes the buffers and receive
  // flags, sets the send request, counts one universe and so marks only ParamsDirty 0, and neither
  // initialises nor starts a timer.
  module().buffers.OutputBuffer[LevelIndex(3, 2)] = 9;
  module().buffers.InputBuffer[LevelIndex(511, 15)] = 9;
  module().buffers.ReceiveEnabled[4] = 1;
  module().cards.UniverseCount = 3;
  for (auto& f : module().settings.ParamsDirty) f = 0;
  host.userMode = kFalse;
  Load(bag);
  EXPECT_EQ(dmx.UniversesAvailable(), 1);
  EXPECT_EQ(module().buffers.OutputBuffer[LevelIndex(3, 2)], 0);
  EXPECT_EQ(module().buffers.InputBuffer[LevelIndex(511, 15)], 0);
  EXPECT_EQ(module().buffers.ReceiveEnabled[4], 0);
  EXPECT_EQ(module().buffers.SendRequested[15], 1);
  EXPECT_EQ(module().settings.ParamsDirty[0], 1);
  EXPECT_EQ(module().settings.ParamsDirty[1], 0);
  EXPECT_EQ(dmx.Automatic_Init(), kTrue);  // no automatic initialisation in design mode
  EXPECT_TRUE(timer.requests.empty());
}

TEST_F(PersistenceTest, LoadInRunModeEndsWithWorkingTimerAndInitialisesOnce) {
  MemoryBag bag = SavedNewControl();
  module().timer.IntervalMs = 0;  // as in a process where nothing set the period yet
  driver.presence = 0;            // no card: the automatic initialisation reports it
  // With period 0 the load's first timer request is refused; the load then restarts the timer with
  // the stored 50 ms, and the automatic initialisation calls vbCardAdr once and clears
  // Automatic_Init.
  Load(bag);
  // The refused first request, then the restart with the stored period.
  ASSERT_EQ(timer.requests.size(), 2u);
  EXPECT_EQ(timer.requests[0].handle, TimerHandle::kNone);
  EXPECT_EQ(timer.requests[1].period, std::chrono::milliseconds(50));
  EXPECT_EQ(timer.active(), 1u);
  EXPECT_EQ(driver.callsOf("vbCardAdr").size(), 1u);
  EXPECT_EQ(dmx.Automatic_Init(), kFalse);
  // Automatic_Init is shared: another instance on the same runtime now saves it as False.
  MemoryBag again;
  FakeHost host2;
  DMX other(runtime, host2);
  other.UserControl_WriteProperties(again);
  EXPECT_EQ(again.values["Automatic_Init"], PropertyValue{kFalse});
}

TEST_F(PersistenceTest, ADisabledOrDesignModeLoadStopsAnotherInstancesTimer) {
  // Run once for a load with Enabled False and once for a design-mode load: either stops the
  // shared timer that dmx started, while dmx's own Enabled stays True.
  for (bool designMode : {false, true}) {
    MemoryBag bag = SavedNewControl();
    dmx.Enabled(kTrue);
    ASSERT_EQ(module().timer.TimerRunning, kTrue);
    FakeHost host2;
    if (designMode) {
      host2.userMode = kFalse;
    } else {
      bag.values["Enabled"] = kFalse;
    }
    DMX other(runtime, host2);
    other.UserControl_ReadProperties(bag);
    EXPECT_EQ(module().timer.TimerRunning, kFalse) << designMode;
    EXPECT_EQ(timer.active(), 0u);
    EXPECT_EQ(dmx.Enabled(), kTrue);
  }
}

TEST_F(PersistenceTest, ValuesPassThroughTheSettersAndFailuresEndTheLoad) {
  struct Case {
    const char* key;
    PropertyValue value;
    int error;             // 0: the load completes
    std::size_t keysRead;  // keys the load asked for
  };
  // Each value passes through its setter: 10 for Startsync is accepted, -1 for Channels and 300
  // for Startbyte overflow, a string for IdleTime mismatches, and 12.5 for Interdigit_Time is
  // accepted; a failure ends the load at that key.
  const Case cases[] = {
      {"Startsync", std::int16_t{10}, 0, 9},
      {"Channels", std::int16_t{-1}, errc::kOverflow, 2},
      {"Startbyte", std::int16_t{300}, errc::kOverflow, 4},
      {"IdleTime", std::string("lots"), errc::kTypeMismatch, 5},
      {"Interdigit_Time", 12.5, 0, 9},
  };
  for (const Case& c : cases) {
    MemoryBag bag = SavedNewControl();
    bag.values[c.key] = c.value;
    bag.values["Enabled"] = kFalse;  // the load ends without initialising
    bag.reads.clear();
    host.beeps = 0;
    dmx.Startsync(100);
    EXPECT_EQ(ErrorNumberOf([&] { Load(bag); }), c.error) << c.key;
    EXPECT_EQ(bag.reads.size(), c.keysRead) << c.key;
    EXPECT_EQ(dmx.Enabled(), kFalse) << c.key;  // the first key was applied
  }
  // Startsync 10 beeped once and was applied as 64; 12.5 went to the even 12.
  MemoryBag bag = SavedNewControl();
  bag.values["Startsync"] = std::int16_t{10};
  bag.values["Interdigit_Time"] = 12.5;
  bag.values["Enabled"] = kFalse;
  host.beeps = 0;
  Load(bag);
  EXPECT_EQ(host.beeps, 1);
  EXPECT_EQ(dmx.Startsync(), 64);
  EXPECT_EQ(dmx.Interdigit_Time(), 12);
}

TEST_F(PersistenceTest, AnAbsentKeyTakesTheNewControlValue) {
  CreateNew();
  dmx.Channels(100);
  dmx.IntervalTime(80);
  MemoryBag bag;
  bag.values["Enabled"] = kFalse;
  // The bag holds only Enabled; every absent key resets to its new-control value, undoing the 100
  // and 80 set above.
  Load(bag);
  EXPECT_EQ(dmx.Channels(), 512);
  EXPECT_EQ(dmx.Startsync(), 88);
  EXPECT_EQ(dmx.IntervalTime(), 50);
  EXPECT_EQ(dmx.Softrepeat(), kTrue);
  EXPECT_EQ(dmx.Automatic_Init(), kTrue);
}

}  // namespace
}  // namespace kepdmx::test
