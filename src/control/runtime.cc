#include "kepdmx/runtime.h"

#include <chrono>
#include <cmath>

#include "control/mod_dmx.h"
#include "settings/transmission.h"

namespace kepdmx {

Runtime::Runtime(CardDriver& driver, TimerService& timer, SystemDirectory& systemDirectory)
    : driver_(driver),
      timer_(timer),
      systemDirectory_(systemDirectory),
      module_(std::make_unique<ModDMX>()) {}

bool Runtime::CommitFrame() {
  const TimerState& t = module_->timer;
  if (t.TimerId == TimerHandle::kNone) return false;
  // A frame time the settings cannot give (an overflow) leaves the interval,
  // which is never shorter than a frame.
  const double frameMs = CurrentFrameLength(*module_).value_or(static_cast<float>(t.IntervalMs));
  const auto sinceLast = std::chrono::microseconds(std::llround(frameMs * 1000.0));
  return timer_.TickSoon(t.TimerId, sinceLast);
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
