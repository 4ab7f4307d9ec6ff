// The history file of the lines typed at the prompt: what is kept, across
// runs, trimmed to its limit, and what a file that cannot be used does.
#include "history.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log.h"

namespace dmxhost {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DmxhostHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "dmxhost-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetLogSink([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::vector<std::string> log_;
};

TEST_F(DmxhostHistoryTest, KeepsLinesAcrossRunsButNoBlanksNorRepeats) {
  // Directories that do not exist yet are made, for the user only.
  const std::string path = dir_ + "/state/kepdmx/dmxhost_history";
  {
    History h(path);
    h.Load();
    EXPECT_THAT(h.lines(), IsEmpty());
    EXPECT_TRUE(h.Add("Send 0 10 255"));
    EXPECT_FALSE(h.Add("Send 0 10 255"));
    EXPECT_FALSE(h.Add("   "));
    EXPECT_FALSE(h.Add(""));
    EXPECT_TRUE(h.Add("frames"));
    EXPECT_TRUE(h.Add("Send 0 10 255"));  // repeated only right after itself
  }
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/state/kepdmx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Slurp(path), "Send 0 10 255\nframes\nSend 0 10 255\n");

  History again(path);
  again.Load();
  EXPECT_THAT(again.lines(), ElementsAre("Send 0 10 255", "frames", "Send 0 10 255"));
  EXPECT_FALSE(again.Add("Send 0 10 255"));  // the last line of the run before
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(DmxhostHistoryTest, FileIsTrimmedToTheNewestLines) {
  const std::string path = dir_ + "/history";
  // A file longer than the limit, as another program or an older run left it.
  std::ofstream(path) << "one\n\ntwo\nthree\nfour\nfive";
  History h(path, 3);
  h.Load();
  EXPECT_THAT(h.lines(), ElementsAre("three", "four", "five"));
  EXPECT_EQ(Slurp(path), "three\nfour\nfive\n");
  h.Add("six");
  h.Add("seven");
  EXPECT_THAT(h.lines(), ElementsAre("five", "six", "seven"));
  EXPECT_EQ(Slurp(path), "five\nsix\nseven\n");
  // Nothing of the rewrites is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(DmxhostHistoryTest, FileThatCannotBeUsedGivesOneWarningAndTheLinesStay) {
  // A regular file where its directory should be: no one can write there.
  std::ofstream(dir_ + "/plain") << "x\n";
  History h(dir_ + "/plain/kepdmx/dmxhost_history");
  h.Load();
  EXPECT_TRUE(h.Add("frames"));
  EXPECT_TRUE(h.Add("list"));
  EXPECT_THAT(h.lines(), ElementsAre("frames", "list"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_THAT(log_[0],
              HasSubstr("warning: history file " + dir_ + "/plain/kepdmx/dmxhost_history"));

  // A directory in the file's place: it cannot be read.
  log_.clear();
  std::filesystem::create_directory(dir_ + "/dir");
  History d(dir_ + "/dir");
  d.Load();
  d.Add("frames");
  EXPECT_EQ(log_.size(), 1u);
}

TEST(DmxhostHistoryPathTest, FollowsTheBaseDirectoryForState) {
  const struct {
    const char* state;  // XDG_STATE_HOME, null: unset
    const char* home;   // HOME, null: unset
    const char* path;
  } cases[] = {
      {"/s", "/h", "/s/kepdmx/dmxhost_history"},
      {nullptr, "/h", "/h/.local/state/kepdmx/dmxhost_history"},
      {"", "/h", "/h/.local/state/kepdmx/dmxhost_history"},
      {"relative", "/h", "/h/.local/state/kepdmx/dmxhost_history"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    if (c.state)
      setenv("XDG_STATE_HOME", c.state, 1);
    else
      unsetenv("XDG_STATE_HOME");
    if (c.home)
      setenv("HOME", c.home, 1);
    else
      unsetenv("HOME");
    EXPECT_EQ(History::DefaultPath(), c.path) << (c.state ? c.state : "(unset)");
  }
}

}  // namespace
}  // namespace dmxhost
