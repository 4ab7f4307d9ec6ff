// The SLOTS@LEVEL items of set and fade: what each form means, and the error
// each kind of bad item gets.
#include "slot_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_error.h"

namespace dmxhost {
namespace {

// A row of the table gives either the SlotLevel the item parses to, or, when parsed is empty, the
// whole error message it must throw.
struct ItemCase {
  const char* item;
  std::optional<SlotLevel> parsed;  // nothing: an error
  const char* error = "";           // the whole message
};

TEST(SlotListTest, EachItemMeansItsSlotsAndLevelOrSaysWhatIsWrong) {
  // Percentages are taken of 255 and rounded to the nearest: 12.5% is 31.875 and becomes 32.
  // Leading zeros are accepted, and the slot bound that is out of range is the one named. Text
  // after the first dash is read as the upper bound, so "1-2-3" names "2-3", and "-3" names an
  // empty lower bound. A bad slot or level message begins with the item; an item not shaped
  // SLOTS@LEVEL is quoted instead.
  const std::vector<ItemCase> cases = {
      {"1@255", SlotLevel{1, 1, 255}},
      {"512@0", SlotLevel{512, 512, 0}},
      {"1-10@128", SlotLevel{1, 10, 128}},
      {"7-7@1", SlotLevel{7, 7, 1}},
      {"*@full", SlotLevel{1, 512, 255}},
      {"ALL@Off", SlotLevel{1, 512, 0}},
      {"3@50%", SlotLevel{3, 3, 128}},  // 127.5, to the nearest
      {"3@0%", SlotLevel{3, 3, 0}},
      {"3@100%", SlotLevel{3, 3, 255}},
      {"3@12.5%", SlotLevel{3, 3, 32}},
      {"007@0255", SlotLevel{7, 7, 255}},
      {"513@1", std::nullopt, "513@1: slot 513 is out of 1..512"},
      {"0@1", std::nullopt, "0@1: slot 0 is out of 1..512"},
      {"1-513@1", std::nullopt, "1-513@1: slot 513 is out of 1..512"},
      {"99999999999@1", std::nullopt, "99999999999@1: slot 99999999999 is out of 1..512"},
      {"10-5@1", std::nullopt, "10-5@1: the range 10-5 runs backwards"},
      {"1@300", std::nullopt, "1@300: level 300 is out of 0..255"},
      {"1@256", std::nullopt, "1@256: level 256 is out of 0..255"},
      {"1@101%", std::nullopt, "1@101%: level 101% is out of 0..100%"},
      {"1@100.5%", std::nullopt, "1@100.5%: level 100.5% is out of 0..100%"},
      {"1@-1", std::nullopt, "1@-1: \"-1\" is not a level (0..255, NN%, full or off)"},
      {"1@x%", std::nullopt, "1@x%: \"x%\" is not a level (0..255, NN%, full or off)"},
      {"1@1e2", std::nullopt, "1@1e2: \"1e2\" is not a level (0..255, NN%, full or off)"},
      {"a@1", std::nullopt, "a@1: \"a\" is not a slot (1..512, A-B or *)"},
      {"1-@1", std::nullopt, "1-@1: \"\" is not a slot (1..512, A-B or *)"},
      {"-3@1", std::nullopt, "-3@1: \"\" is not a slot (1..512, A-B or *)"},
      {"1-2-3@1", std::nullopt, "1-2-3@1: \"2-3\" is not a slot (1..512, A-B or *)"},
      {"10", std::nullopt, "\"10\" is not SLOTS@LEVEL (such as 1-10@255 or 5@50%)"},
      {"@10", std::nullopt, "\"@10\" is not SLOTS@LEVEL (such as 1-10@255 or 5@50%)"},
      {"10@", std::nullopt, "\"10@\" is not SLOTS@LEVEL (such as 1-10@255 or 5@50%)"},
      {"1@2@3", std::nullopt, "\"1@2@3\" is not SLOTS@LEVEL (such as 1-10@255 or 5@50%)"},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.item);
    if (c.parsed) {
      // SlotLevel compares as a whole, so the first slot, the last slot and the level must all
      // match.
      EXPECT_EQ(ParseSlotLevel(c.item), *c.parsed);
    } else {
      try {
        ParseSlotLevel(c.item);
        ADD_FAILURE() << "no error";
      } catch (const HostError& e) {
        // The whole text is compared here, so any change to a message's wording fails this test.
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(SlotListTest, ALaterItemWinsForTheSlotsItNames) {
  // 1-10 sets slots 1..10 to 255, then 5@0 overwrites slot 5, and 10-11@7 overwrites slot 10 and
  // adds slot 11.
  const std::vector<std::string> items = {"1-10@255", "5@0", "10-11@7"};
  const SlotTargets targets = ParseSlotLevels(items);
  // CountSlots counts only slots that have a target: slots 1..11 here give 11.
  EXPECT_EQ(CountSlots(targets), 11);
  EXPECT_EQ(targets[0], 255);
  // targets is zero-based, so index 4 is slot 5 and index 10 is slot 11.
  EXPECT_EQ(targets[4], 0);
  EXPECT_EQ(targets[9], 7);
  EXPECT_EQ(targets[10], 7);
  EXPECT_FALSE(targets[11].has_value());
  EXPECT_EQ(CountSlots(ParseSlotLevels(std::vector<std::string>{"*@1"})), 512);
  // An empty list is refused rather than giving no targets.
  EXPECT_THROW(ParseSlotLevels(std::vector<std::string>{}), HostError);
  // One bad item refuses the whole list, even when an item before it is good.
  EXPECT_THROW(ParseSlotLevels(std::vector<std::string>{"1@1", "2@x"}), HostError);
}

}  // namespace
}  // namespace dmxhost
