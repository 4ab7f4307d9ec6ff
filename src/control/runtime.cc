#include "kepdmx/runtime.h"

#include "control/mod_dmx.h"

namespace kepdmx {

Runtime::Runtime(CardDriver& driver, TimerService& timer, SystemDirectory& systemDirectory)
    : driver_(driver),
      timer_(timer),
      systemDirectory_(systemDirectory),
      module_(std::make_unique<ModDMX>()) {}

Runtime::~Runtime() {
  // A timer still running would tick into freed state.
  if (module_->timer.TimerId != 0) timer_.timeKillEvent(module_->timer.TimerId);
}

}  // namespace kepdmx
