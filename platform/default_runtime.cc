// The runtime of the process on the real platform.
#include "dynamic_card_driver.h"
#include "kepdmx/runtime.h"
#include "posix_system_directory.h"
#include "posix_timer.h"

namespace kepdmx {

Runtime& DefaultRuntime() {
  // Statics end in reverse order of construction: the runtime, whose destructor
  // cancels a running timer, goes first, while the timer service and the driver
  // port it calls still exist. The driver library's own state, made at its first
  // call, ends before all of these, so a host stops its controls before it exits.
  static DynamicCardDriver driver;
  static PosixTimerService timer(/*raisePriority=*/true);
  static PosixSystemDirectory systemDirectory;
  static Runtime runtime(driver, timer, systemDirectory);
  return runtime;
}

}  // namespace kepdmx
