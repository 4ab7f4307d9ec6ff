// The configuration file of the driver library.
#include "kepdmx33/rig_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kepdmx33/rig.h"

namespace kepdmx33 {
namespace {

// Cards keep the order of the file, not of their addresses (288 comes before 256). A card with no
// firmware key counts as not loaded, the same as "none". 32767 is accepted as an address, the top
// of the range tested below.
TEST(RigConfig, ReadsCardsInTheFilesOrder) {
  const RigConfig config = LoadRigConfig(R"(# the rig of the stage
[[card]]
address = 288
type = "A12"

[[card]]
address = 256
type = "D2"
firmware = "loaded"

[[card]]
address = 32767
type = "A16"
firmware = "none"
)",
                                         "stage.toml");
  ASSERT_EQ(config.cards.size(), 3u);
  EXPECT_EQ(config.cards[0].address, 288);
  EXPECT_EQ(config.cards[0].model, CardModel::kA12);
  EXPECT_FALSE(config.cards[0].firmwareLoaded);
  EXPECT_EQ(config.cards[1].address, 256);
  EXPECT_EQ(config.cards[1].model, CardModel::kD2);
  EXPECT_TRUE(config.cards[1].firmwareLoaded);
  EXPECT_EQ(config.cards[2].address, 32767);
  EXPECT_EQ(config.cards[2].model, CardModel::kA16);
  EXPECT_FALSE(config.cards[2].firmwareLoaded);

  // The Rig is built from the parsed config, and only the card at 256 was marked "loaded". After
  // DMXResOff(256), that card is expected to be in its run loop.
  auto rig = Rig::FromConfig(config);
  EXPECT_EQ(rig->CardAdr(0), 3);
  rig->DMXResOff(256);
  EXPECT_TRUE(rig->Card(256)->InRunLoop());  // started with its own image
}

// An empty text and a text holding only a comment both give an empty card list rather than an
// error.
TEST(RigConfig, AnEmptyFileMeansNoCards) {
  EXPECT_TRUE(LoadRigConfig("", "empty.toml").cards.empty());
  EXPECT_TRUE(LoadRigConfig("# nothing yet\n", "empty.toml").cards.empty());
}

// One rejected text paired with the exact message it must produce, compared as whole strings.
struct BadConfig {
  const char* text;
  const char* message;  // the whole message
};

TEST(RigConfig, NamesFileAndLineOfWhatItRefuses) {
  const std::vector<BadConfig> cases = {
      {"cards = 1\n", "rig.toml:1:1: unknown key \"cards\""},
      {"[[card]]\naddress = 256\ntype = \"D2\"\nport = 3\n", "rig.toml:4:1: unknown key \"port\""},
      {"[[card]]\naddress = \"256\"\ntype = \"D2\"\n", "rig.toml:2:11: address must be an integer"},
      {"[[card]]\naddress = 2.5e2\ntype = \"D2\"\n", "rig.toml:2:11: address must be an integer"},
      {"[[card]]\naddress = 0\ntype = \"D2\"\n",
       "rig.toml:2:11: address must lie in 1..32767, not 0"},
      {"[[card]]\naddress = 40000\ntype = \"D2\"\n",
       "rig.toml:2:11: address must lie in 1..32767, not 40000"},
      {"[[card]]\naddress = 256\ntype = \"D3\"\n",
       "rig.toml:3:8: type must be \"A12\", \"A16\" or \"D2\""},
      {"[[card]]\naddress = 256\ntype = 5\n",
       "rig.toml:3:8: type must be \"A12\", \"A16\" or \"D2\""},
      {"[[card]]\naddress = 256\ntype = \"D2\"\nfirmware = true\n",
       "rig.toml:4:12: firmware must be \"loaded\" or \"none\""},
      {"\n[[card]]\ntype = \"D2\"\n", "rig.toml:2:1: card needs \"address\""},
      {"[[card]]\naddress = 256\n", "rig.toml:1:1: card needs \"type\""},
      {"[[card]]\naddress = 256\ntype = \"D2\"\n\n[[card]]\naddress = 256\ntype = \"A12\"\n",
       "rig.toml:5:1: a second card at address 256 (the first is at line 1)"},
      {"[card]\naddress = 256\ntype = \"D2\"\n",
       "rig.toml:1:1: card must be an array of tables, each starting with [[card]]"},
  };
  // Every case must throw ConfigError. A case that returns is recorded as a failure, and the loop
  // goes on with the next case.
  for (const BadConfig& c : cases) {
    try {
      LoadRigConfig(c.text, "rig.toml");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.text;
    }
  }
}

TEST(RigConfig, SyntaxErrorsNameTheLineToo) {
  try {
    LoadRigConfig("[[card]]\naddress = 256\ntype = \"D2\n", "rig.toml");
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("rig.toml:3:", 0), 0u) << error.what();
  }
}

// Each temporary ofstream is flushed and closed at the end of its statement, before the file is
// read. The second write truncates the file. The file loader and Rig::FromConfigFile put the path,
// as given, in place of the name.
TEST(RigConfig, FromAFile) {
  const std::string path = ::testing::TempDir() + "kepdmx33_config_test.toml";
  std::ofstream(path) << "[[card]]\naddress = 300\ntype = \"A16\"\nfirmware = \"loaded\"\n";
  const RigConfig config = LoadRigConfigFile(path);
  ASSERT_EQ(config.cards.size(), 1u);
  EXPECT_EQ(config.cards[0].address, 300);

  std::ofstream(path) << "[[card]]\naddress = 300\ntype = \"A16\"\ncolour = 1\n";
  try {
    Rig::FromConfigFile(path);
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()), path + ":4:1: unknown key \"colour\"");
  }
  std::remove(path.c_str());
}

// A file that does not exist is reported as a ConfigError that starts with its path, not as a
// stream failure.
TEST(RigConfig, AFileThatCannotBeReadIsAConfigError) {
  const std::string path = ::testing::TempDir() + "kepdmx33_no_such_config.toml";
  try {
    LoadRigConfigFile(path);
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(path + ": cannot read the file", 0), 0u)
        << error.what();
  }
}

}  // namespace
}  // namespace kepdmx33
