// The process-wide side of the control: the module state that every DMX
// instance created on one runtime shares, and the platform ports it acts through.
#pragma once

#include <memory>

#include "kepdmx/card_driver.h"
#include "kepdmx/system_directory.h"
#include "kepdmx/timer_service.h"

namespace kepdmx {

struct ModDMX;  // the module state; defined inside the library

class Runtime {
 public:
  // The ports must outlive the runtime. A new runtime starts with the state of a
  // fresh process: every table zero, no timer.
  Runtime(CardDriver& driver, TimerService& timer, SystemDirectory& systemDirectory);
  ~Runtime();  // cancels a timer that is still running
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ModDMX& module() noexcept { return *module_; }
  CardDriver& driver() noexcept { return driver_; }
  TimerService& timer() noexcept { return timer_; }
  SystemDirectory& systemDirectory() noexcept { return systemDirectory_; }

 private:
  CardDriver& driver_;
  TimerService& timer_;
  SystemDirectory& systemDirectory_;
  std::unique_ptr<ModDMX> module_;
};

// The runtime of this process on the real platform: the driver library
// libkepdmx33.so bound by name, the POSIX periodic timer and the system directory.
Runtime& DefaultRuntime();

}  // namespace kepdmx
