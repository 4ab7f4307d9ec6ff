// New-control defaults, Enabled and Automatic_Init, the refresh timer and the
// end of an instance.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "refresh/refresh_engine.h"
#include "settings/transmission.h"

namespace kepdmx {

void DMX::UserControl_InitProperties() {
  ModDMX& m = ModuleOf(runtime_);
  lblDMX_.backColor = kIndicatorGreen;
  site_.SetEnabled(kTrue);  // directly: no timer, no notification, nothing marked
  m.timer.AutoInitEnabled = kTrue;
  const LibraryVersion v = site_.Version();
  lblDMX_.caption = "DMX\n" + std::to_string(v.major) + "." + std::to_string(v.minor);
  SetParamDefaults(m);
  m.timer.IntervalMs = 50;
}

Bool16 DMX::Enabled() {
  return site_.Enabled();
}

void DMX::Enabled(Bool16 v) {
  ModDMX& m = ModuleOf(runtime_);
  site_.SetEnabled(v);
  if (v.IsTrue()) {
    if (site_.UserMode().IsNonZero() && !m.timer.TimerRunning.IsNonZero()) StartTimer();
    lblDMX_.backColor = kIndicatorGreen;
  } else {
    if (site_.UserMode().IsNonZero()) StopTimer();
    lblDMX_.backColor = kIndicatorRed;
  }
  site_.PropertyChanged("Enabled");
  MarkParamsDirty();
}

Bool16 DMX::Automatic_Init() {
  return ModuleOf(runtime_).timer.AutoInitEnabled;
}

void DMX::Automatic_Init(Bool16 v) {
  ModuleOf(runtime_).timer.AutoInitEnabled = v;
  site_.PropertyChanged("Automatic_Init");
}

void DMX::StartTimer() {
  if (!site_.UserMode().IsNonZero()) return;
  TimerState& t = ModuleOf(runtime_).timer;
  Runtime* rt = &runtime_;
  const std::chrono::milliseconds period(std::max<std::int32_t>(t.IntervalMs, 0));
  // The handle is stored as returned: kNone when the service refused the request.
  t.TimerId = runtime_.timer().StartPeriodic(period, [rt] { TimerTick(*rt); });
  t.TimerRunning = kTrue;
}

void DMX::StopTimer() {
  TimerState& t = ModuleOf(runtime_).timer;
  if (t.TimerId != TimerHandle::kNone) {
    runtime_.timer().Stop(t.TimerId);
    t.TimerId = TimerHandle::kNone;  // cancelled once: a later stop has nothing to cancel
  }
  t.TimerRunning = kFalse;
}

void DMX::MarkParamsDirty() {
  kepdmx::MarkParamsDirty(ModuleOf(runtime_));
}

void DMX::UserControl_Terminate() {
  StopTimer();
  // The info window answers to the site that loaded it, which may end with
  // this instance.
  FrmInfo& info = ModuleOf(runtime_).frmInfo;
  if (info.LoadedBy(site_)) info.Close();
}

}  // namespace kepdmx
