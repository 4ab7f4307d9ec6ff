#include "kepdmx/runtime.h"

#include "control/mod_dmx.h"

namespace kepdmx {

Runtime::Runtime(CardDriver& driver, TimerService& timer, SystemDirectory& systemDirectory)
    : driver_(driver),
      timer_(timer),
      systemDirectory_(systemDirectory),
      module_(std::make_unique<ModDMX>()) {}

ModDMX& ModuleOf(Runtime& runtime) noexcept {
  return *runtime.module_;
}

Runtime::~Runtime() {
  // A timer still running would tick into freed state.
  if (module_->timer.TimerId != TimerHandle::kNone) timer_.Stop(module_->timer.TimerId);
  // A window still loaded would leave the host sending its events into freed
  // state: unload it while the site that loaded it is still there.
  try {
    module_->frmInfo.Close();
  } catch (...) {
    // The host refused; the runtime ends all the same.
  }
}

}  // namespace kepdmx
