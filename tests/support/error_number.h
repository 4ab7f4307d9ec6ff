// The number of the kepdmx::Error that a call throws.
#pragma once

#include "kepdmx/error.h"

namespace kepdmx::test {

// The number of the Error that fn throws; 0 when it throws none.
template <class F>
int ErrorNumberOf(F&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

}  // namespace kepdmx::test
