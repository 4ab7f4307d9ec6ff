// What Tab offers at dmxhost's prompt, without a terminal: the candidates for
// a word, given the line before it and the instances there are.
#include "completion.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_table.h"
#include "kepdmx/dmx_interface.h"

namespace dmxhost {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::vector<std::string> kInstances = {"DMX1", "Rack"};

std::vector<std::string> Words(const char* before, const char* word) {
  const Completions c = CompleteCommandLine(before, word, kInstances);
  EXPECT_FALSE(c.fileNames) << before << "|" << word;
  return c.words;
}

TEST(DmxhostCompletionTest, FirstWordIsACommandAMemberOrAnInstancesMember) {
  const struct {
    const char* word;
    std::vector<std::string> offered;
  } cases[] = {
      // Commands in lower case, members in their own, whatever the case typed.
      {"s", {"Send", "Softrepeat", "Startbyte", "Startsync", "save", "set", "stop"}},
      {"SAV", {"save"}},
      {"dev", {"DeviceAdr", "DeviceName"}},
      // An instance's name comes with its dot, then its members follow.
      {"D", {"DMX1.", "DeviceAdr", "DeviceName"}},
      {"r", {"Rack.", "Receive", "record"}},
      {"DMX1.cha", {"DMX1.Channels"}},
      {"Rack.Start", {"Rack.Startbyte", "Rack.Startsync"}},
      // Only an instance that exists, spelt as it is.
      {"Nope.Send", {}},
      {"dmx1.Send", {}},
      {"xyz", {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Words("", c.word), ElementsAreArray(c.offered)) << c.word;
  }
  // Blanks before the first word do not make it an argument.
  EXPECT_THAT(Words("  ", "lis"), ElementsAre("list"));
}

TEST(DmxhostCompletionTest, EmptyFirstWordOffersEveryCommandMemberAndInstance) {
  const auto all = Words("", "");
  for (const CommandSpec* c : AllCommands()) {
    EXPECT_TRUE(std::count(all.begin(), all.end(), std::string(c->name)) == 1) << c->name;
  }
  for (const auto& m : kepdmx::kDmxMembers) {
    EXPECT_TRUE(std::count(all.begin(), all.end(), std::string(m.name)) == 1) << m.name;
  }
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::count(all.begin(), all.end(), "Rack."), 1);
}

TEST(DmxhostCompletionTest, ArgumentsFollowTheCommandTable) {
  const struct {
    const char* before;
    const char* word;
    std::vector<std::string> offered;
  } cases[] = {
      {"use ", "", {"DMX1", "Rack"}},
      {"TERMINATE ", "R", {"Rack"}},
      {"help ", "cha", {"Channels"}},
      {"help ", "le", {"levels"}},
      {"levels ", "", {"in", "out"}},
      {"levels ", "O", {"out"}},
      // One of out and in is chosen: neither is offered again.
      {"levels out ", "", {}},
      {"levels IN ", "", {}},
      // Only the first argument takes what the table says.
      {"use DMX1 ", "", {}},
      {"help Send ", "", {}},
      // Arguments of a member call, and of commands that take none of these.
      {"Send ", "", {}},
      {"DMX1.Send 0 ", "", {}},
      {"new ", "", {}},
      {"wait ", "", {"jobs"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Words(c.before, c.word), ElementsAreArray(c.offered))
        << "\"" << c.before << "\" + \"" << c.word << "\"";
  }
}

TEST(DmxhostCompletionTest, FileArgumentsAreLeftToFileNameCompletion) {
  for (const char* before : {"load ", "save ", "load\t", "Save "}) {
    const Completions c = CompleteCommandLine(before, "sh", kInstances);
    EXPECT_TRUE(c.fileNames) << before;
    EXPECT_THAT(c.words, IsEmpty()) << before;
  }
  // load's second argument is a table's name, no file.
  EXPECT_FALSE(CompleteCommandLine("load show.toml ", "", kInstances).fileNames);
}

TEST(DmxhostCompletionTest, UsageChoicesAreItsLiteralWords) {
  using Choices = std::vector<std::vector<std::string>>;
  EXPECT_EQ(UsageChoices("levels [out|in] [UNIVERSE]"), (Choices{{"out", "in"}}));
  EXPECT_EQ(UsageChoices("levels [out|in] [UNIVERSE] [--follow]"),
            (Choices{{"out", "in"}, {"--follow"}}));
  EXPECT_EQ(UsageChoices("stop [ID|all]"), (Choices{{"all"}}));
  EXPECT_EQ(UsageChoices("input UNIVERSE CHANNEL LEVEL..."), Choices{});
  EXPECT_EQ(UsageChoices("set SLOT[-SLOT] LEVEL"), Choices{});
  EXPECT_EQ(UsageChoices("list"), Choices{});
}

}  // namespace
}  // namespace dmxhost
