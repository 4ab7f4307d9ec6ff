// ModDMX: the module state that every DMX instance of a runtime shares. Each
// subsystem defines its part in its own folder; this gathers them.
#pragma once

#include "card/card_state.h"
#include "control/timer_state.h"
#include "init/card_table.h"
#include "kepdmx/runtime.h"
#include "refresh/card_starts.h"
#include "refresh/channel_buffers.h"
#include "settings/settings_state.h"
#include "ui/frm_info.h"

namespace kepdmx {

struct ModDMX {
  SettingsState settings;
  CardTable cards;
  CardState cardState;
  ChannelBuffers buffers;
  CardStarts cardStarts;
  TickDiagnostics tickDiagnostics;
  TimerState timer;
  FrmInfo frmInfo;  // the info window, one per runtime
};

// The module state of a runtime. Private to the library and its tests: a host
// sees a runtime only through its public members.
inline ModDMX& ModuleOf(Runtime& runtime) noexcept {
  return *runtime.module_;
}

}  // namespace kepdmx
