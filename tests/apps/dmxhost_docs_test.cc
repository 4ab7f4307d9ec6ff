// The manual page stays in step with dmxhost --help: every option and every
// command that --help lists has its entry in the page's source.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "apps/dmxhost_child.h"
#include "command_table.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DmxhostDocsTest, ManPageHasAnEntryForEveryOptionAndCommand) {
  const std::string page = Slurp(DMXHOST_MAN_SOURCE);
  ASSERT_FALSE(page.empty()) << DMXHOST_MAN_SOURCE;
  const dmxhost_test::Result help = dmxhost_test::RunDmxhost({"--help"}, "");
  ASSERT_EQ(help.status, 0) << help.output;

  // The option lines: "  -d, --design ...".
  const std::regex option(R"(^  (-[a-zA-Z]), (--[a-z-]+))");
  int options = 0;
  std::istringstream lines(help.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, option)) continue;
    ++options;
    // An entry starts its line: "*-d*, *--design*".
    EXPECT_NE(page.find("\n*" + m[1].str() + "*, *" + m[2].str() + "*"), std::string::npos) << line;
  }
  EXPECT_GE(options, 7) << help.output;

  for (const dmxhost::CommandSpec* c : dmxhost::AllCommands()) {
    EXPECT_NE(page.find("\n*" + std::string(c->name) + "*"), std::string::npos) << c->name;
  }
}

}  // namespace
