// help NAME: the English beside each member's own help text.
#include "member_help_en.h"

#include <gtest/gtest.h>

#include "kepdmx/dmx_interface.h"

namespace dmxhost {
namespace {

// A member that gains a help text needs its English too, and no English
// stands for a member that has none.
TEST(DmxhostMemberHelpTest, EveryMemberWithAHelpTextHasItsEnglish) {
  for (const auto& m : kepdmx::kDmxMembers) {
    if (m.helpText.empty()) {
      EXPECT_TRUE(EnglishMemberHelp(m.name).empty()) << m.name;
    } else {
      EXPECT_FALSE(EnglishMemberHelp(m.name).empty()) << m.name;
    }
  }
  EXPECT_TRUE(EnglishMemberHelp("NoSuchMember").empty());
}

}  // namespace
}  // namespace dmxhost
