// Whether a program can be found on PATH, for tests that need an outside tool.
#pragma once

#include <string_view>

namespace kepdmx::firmware::test {

bool OnPath(std::string_view program);

}  // namespace kepdmx::firmware::test
