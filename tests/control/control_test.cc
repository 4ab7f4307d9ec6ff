// The control object: its face, its fixed size, what instances share and the
// dispatch table.
#include <gtest/gtest.h>

#include "kepdmx/dmx_interface.h"
#include "support/control_fixture.h"

namespace kepdmx::test {
namespace {

using FaceTest = ControlTest;

// Before CreateNew the label reads DMX on red at width 495; creating a new control adds the major
// and minor parts of host.version under it on green, so version {2, 7, 1} shows as 2.7 with the
// third part dropped.
TEST_F(FaceTest, NewControlShowsVersionOnGreenAndDesignedLabelOtherwise) {
  EXPECT_EQ(dmx.lblDMX().caption, "DMX");
  EXPECT_EQ(dmx.lblDMX().backColor, kIndicatorRed);
  EXPECT_EQ(dmx.lblDMX().width, 495);
  CreateNew();
  EXPECT_EQ(dmx.lblDMX().caption, "DMX\n0.15");
  EXPECT_EQ(dmx.lblDMX().backColor, kIndicatorGreen);
  host.version = {2, 7, 1};
  CreateNew();
  EXPECT_EQ(dmx.lblDMX().caption, "DMX\n2.7");
}

TEST_F(FaceTest, ResizeEndsAtFixedSizeWithoutLooping) {
  host.width = 1000;
  host.height = 300;
  int notifications = 0;
  // A host that notifies a resize on every size change, from inside the call.
  host.onResize = [&] {
    ++notifications;
    dmx.UserControl_Resize();
  };
  // The handler re-enters UserControl_Resize from inside the call; the call must still return with
  // the control at 460 by 460, and exactly two size-change notifications reach the host.
  dmx.UserControl_Resize();
  EXPECT_EQ(host.width, 460.0f);
  EXPECT_EQ(host.height, 460.0f);
  EXPECT_EQ(notifications, 2);
}

TEST_F(FaceTest, InstancesShareSettingsButNotEnabled) {
  FakeHost host2;
  DMX second(runtime, host2);
  CreateNew();
  second.UserControl_InitProperties();
  // Both controls share one runtime, so a Channels value set through one reads back through the
  // other, while Enabled stays per instance.
  dmx.Channels(100);
  EXPECT_EQ(second.Channels(), 100);
  dmx.Enabled(kFalse);
  EXPECT_EQ(second.Enabled(), kTrue);
  EXPECT_EQ(dmx.Enabled(), kFalse);
}

TEST(DispatchTableTest, MethodsThenPropertiesInInterfaceOrder) {
  const char* order[] = {"Autoinit",        "FindCards",          "Send",          "Receive",
                         "DeviceName",      "UniversesAvailable", "DeviceAdr",     "WinSysPath",
                         "InitCard",        "PackageLength",      "Enabled",       "Channels",
                         "Startsync",       "Startbyte",          "IdleTime",      "Softrepeat",
                         "Interdigit_Time", "IntervalTime",       "Automatic_Init"};
  // Entries 0 to 9 are methods and 10 onward properties, with dispatch ids numbered from 1 in
  // table order; name lookup is case-sensitive, so send finds nothing.
  ASSERT_EQ(std::size(order), kDmxMembers.size());
  for (std::size_t i = 0; i < kDmxMembers.size(); ++i) {
    EXPECT_EQ(kDmxMembers[i].name, order[i]);
    EXPECT_EQ(kDmxMembers[i].dispId, static_cast<int>(i) + 1);
    EXPECT_EQ(kDmxMembers[i].isProperty, i >= 10);
  }
  const auto send = FindDmxMember("Send");
  ASSERT_TRUE(send);
  EXPECT_EQ(send->argumentCount, 3);
  EXPECT_TRUE(send->arguments[2].optional);
  EXPECT_FALSE(FindDmxMember("send"));
}

}  // namespace
}  // namespace kepdmx::test
