// The one periodic refresh timer of the process and the automatic initialisation
// flag. Only the host's thread reads or writes them.
#pragma once

#include <cstdint>

#include "kepdmx/bool16.h"
#include "kepdmx/timer_service.h"

namespace kepdmx {

struct TimerState {
  Bool16 TimerRunning;
  TimerHandle TimerId = TimerHandle::kNone;
  Bool16 AutoInitEnabled;
  std::int32_t IntervalMs = 0;
};

}  // namespace kepdmx
