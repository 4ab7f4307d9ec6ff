// The committed text form agrees with the assembly sources: generate.sh --check
// reassembles them and compares. Runs where sdcc's 8051 assembler is installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "firmware/tool_path.h"

namespace kepdmx::firmware::test {
namespace {

TEST(FirmwareSources, CommittedImagesMatchTheAssemblySources) {
  if (!OnPath("sdas8051") || !OnPath("sdld") || !OnPath("bash")) {
    GTEST_SKIP() << "sdcc's 8051 assembler (sdas8051, sdld) is not installed";
  }
  const std::string command =
      std::string("bash '") + KEPDMX_FIRMWARE_SOURCE_DIR + "/generate.sh' --check 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

}  // namespace
}  // namespace kepdmx::firmware::test
