// The TOML file reader: what its consumers' tests do not reach, the size limit
// to the byte and the place its errors carry.
#include "kepdmx_toml_file/toml_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace kepdmx::toml_file {
namespace {

// The limit is inclusive: a file of exactly 16 bytes is read whole, and one byte more makes
// ReadText throw. Each std::ofstream temporary is destroyed, and so flushed and closed, before the
// read that follows it, and the pid in the name keeps parallel runs from sharing the file.
TEST(TomlFile, ReadsUpToTheLimitAndNoFurther) {
  const std::string path = ::testing::TempDir() + "toml_file_test_" + std::to_string(getpid());
  std::ofstream(path) << "a = 1 # 16 bytes";
  EXPECT_EQ(ReadText(path, 16), "a = 1 # 16 bytes");
  std::ofstream(path) << "a = 1 # 17 bytes!";
  try {
    ReadText(path, 16);
    FAIL() << "read past the limit";
  } catch (const Error& error) {
    // 16 is no multiple of kSizeLimit, so TooLarge names the size in bytes only, without a MiB
    // figure.
    EXPECT_EQ(std::string(error.what()),
              path + ": cannot read the file: larger than 16 bytes, the most a TOML file may hold");
    EXPECT_EQ(error.line(), 0u);
  }
  std::remove(path.c_str());
}

TEST(TomlFile, ErrorsCarryTheirPlace) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"a = 1\nb = \"x\n", "f.toml:2:"},                          // the parser's own
      {"a = 1\n  b = \"\xC3\xBC\"\n", "f.toml:2:8: only ASCII"},  // the guard's
  };
  for (const auto& [text, start] : cases) {
    try {
      Parse(text, "f.toml");
      ADD_FAILURE() << "parsed " << text;
    } catch (const Error& error) {
      // An rfind at position 0 returning 0 means what() begins with the expected start.
      EXPECT_EQ(std::string(error.what()).rfind(start, 0), 0u) << error.what();
      EXPECT_EQ(error.file(), "f.toml");
      EXPECT_EQ(error.line(), 2u);
      // The description must close what(), after the place.
      EXPECT_EQ(std::string(error.what()).find(error.description()),
                std::string(error.what()).size() - error.description().size());
    }
  }
  // A byte outside ASCII inside a comment passes the guard.
  EXPECT_EQ(Parse("a = 1 # \xC3\xBC\n", "f.toml")["a"].value<int>(), 1);
}

}  // namespace
}  // namespace kepdmx::toml_file
