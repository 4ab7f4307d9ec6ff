// Frame length and the refresh interval, which may not be shorter than a frame.
#include <algorithm>
#include <cmath>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/numeric.h"
#include "param_rows.h"
#include "settings/transmission.h"

namespace kepdmx {
namespace {

constexpr std::int32_t kSlotUs = 44;  // 11 bits at 250 kbit/s
constexpr std::int32_t kMarkAfterBreakUs = 8;

// 16-bit arithmetic, left to right: every slot (start code and channels) takes
// 44 µs plus the gap, then the break, its mark and the pause. Each step leaving
// 16 bits is an overflow, the product too: a wrong frame time is worse.
float FrameLength(std::int32_t breakUs, std::int32_t channels, std::int32_t gapUs,
                  std::int32_t pauseUs) {
  const std::int16_t slots = Add16(channels, 1);
  std::int16_t us = Mul16(gapUs + kSlotUs, slots);
  us = Add16(us, breakUs + kMarkAfterBreakUs);
  us = Add16(us, pauseUs);
  // Nearest 0.1 ms, halves up.
  return static_cast<float>(std::floor(us / 100.0 + 0.5) / 10.0);
}

}  // namespace

std::optional<std::chrono::microseconds> FrameDataTime(ModDMX& m, int u) noexcept {
  const auto row = [&](int r) -> std::int64_t {
    return m.settings.ParamTable[u][r].load(std::memory_order_relaxed);
  };
  const std::int64_t channels = std::max<std::int64_t>(m.settings.ChannelCount.load(), 0);
  const std::int64_t us = 2 * row(card::kBreakRow) + kMarkAfterBreakUs + (channels + 1) * kSlotUs +
                          channels * row(card::kGapRow);
  if (us > 32767) return std::nullopt;
  return std::chrono::microseconds(us);
}

float DMX::PackageLength() {
  // The getters' conversions apply, and Startsync's clamp of row 0.
  return FrameLength(Startsync(), Channels(), Interdigit_Time(), IdleTime());
}

std::optional<float> CurrentFrameLength(ModDMX& m) noexcept {
  const auto row = [&](int r) -> std::int32_t {
    return m.settings.ParamTable[0][r].load(std::memory_order_relaxed);
  };
  try {
    // What the getters would give, Startsync's clamp applied to the value only.
    const std::int32_t breakUs = ToByte(2 * std::min<std::int32_t>(row(card::kBreakRow), 127));
    return FrameLength(breakUs, m.settings.ChannelCount.load(), ToByte(row(card::kGapRow)),
                       ToByte(row(card::kPauseRow)));
  } catch (...) {
    return std::nullopt;
  }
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
