// Frame length and the refresh interval, which may not be shorter than a frame.
#include <cmath>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/numeric.h"

namespace kepdmx {
namespace {

constexpr std::int32_t kSlotUs = 44;  // 11 bits at 250 kbit/s
constexpr std::int32_t kMarkAfterBreakUs = 8;

}  // namespace

float DMX::PackageLength() {
  const std::int32_t breakUs = Startsync();  // the getter's clamp of row 0 applies
  const std::int32_t channels = Channels();
  const std::int32_t gapUs = Interdigit_Time();
  const std::int32_t pauseUs = IdleTime();
  // 16-bit arithmetic, left to right: every slot (start code and channels) takes
  // 44 µs plus the gap, then the break, its mark and the pause. Each step leaving
  // 16 bits is an overflow, the product too: a wrong frame time is worse.
  const std::int16_t slots = Add16(channels, 1);
  std::int16_t us = Mul16(gapUs + kSlotUs, slots);
  us = Add16(us, breakUs + kMarkAfterBreakUs);
  us = Add16(us, pauseUs);
  // Nearest 0.1 ms, halves up.
  return static_cast<float>(std::floor(us / 100.0 + 0.5) / 10.0);
}

std::int16_t DMX::IntervalTime() {
  return ToInteger(ModuleOf(runtime_).timer.IntervalMs);
}

void DMX::IntervalTime(std::int16_t v) {
  TimerState& t = ModuleOf(runtime_).timer;
  const float frame = PackageLength();
  if (static_cast<float>(v) < frame) {
    // Too short for one frame: the next whole millisecond above it.
    site_.Beep();
    v = ToInteger(std::floor(frame) + 1.0);
  }
  t.IntervalMs = v;
  site_.PropertyChanged("IntervalTime");
  // A running timer takes the new period at once.
  if (site_.UserMode().IsNonZero() && t.TimerRunning.IsNonZero()) {
    StopTimer();
    StartTimer();
  }
  MarkParamsDirty();
}

}  // namespace kepdmx
