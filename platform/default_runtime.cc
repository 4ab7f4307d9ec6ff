// The runtime of the process on the real platform.
#include "dynamic_card_driver.h"
#include "kepdmx/runtime.h"
#include "posix_system_directory.h"
#include "posix_timer.h"
#include "timer_spin_setting.h"

namespace kepdmx {

Runtime& DefaultRuntime() {
  // Statics end in reverse order of construction: the runtime, whose destructor
  // cancels a running timer, goes first, while the timer service, the driver
  // port and the driver library's own state (made when it loads, here) still exist.
  static DynamicCardDriver driver;
  static const bool loaded = (driver.Preload(), true);
  (void)loaded;
  static PosixTimerService timer(/*raisePriority=*/true, TimerSpinFromEnvironment());
  static PosixSystemDirectory systemDirectory;
  static Runtime runtime(driver, timer, systemDirectory);
  return runtime;
}

}  // namespace kepdmx
