/*
 * Tells whether a program is an executable file in one of the directories of PATH; an unset PATH
 * gives false.
 */
#include "firmware/tool_path.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kepdmx::firmware::test {

bool OnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty PATH entry stands for the current directory.
    const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(program);
    if (access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace kepdmx::firmware::test
