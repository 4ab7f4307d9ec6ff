// The name of a parameterised test case: its `what`, with every character
// that may not stand in a test name made '_'.
#pragma once

#include <cctype>
#include <string>

namespace kepdmx::test {

struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.what;
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

}  // namespace kepdmx::test
