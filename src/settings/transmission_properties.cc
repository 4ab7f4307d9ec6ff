// The six transmission properties. Each assignment writes the same value into
// all sixteen universes' blocks, rows first; then the host is notified and the
// blocks of the universes in use are marked for the refresh.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/numeric.h"
#include "param_rows.h"
#include "settings/transmission.h"

namespace kepdmx {
namespace {

constexpr std::int16_t kStartsyncMin = 64;
constexpr std::uint8_t kInterdigitMax = 44;

void WriteRow(ModDMX& m, int row, std::int16_t value) {
  for (auto& block : m.settings.ParamTable) block[row].store(value, std::memory_order_relaxed);
}

// Notify, then mark: a failing notification leaves the blocks unmarked.
void FinishSetter(HostSite& site, ModDMX& m, std::string_view name) {
  site.PropertyChanged(name);
  MarkParamsDirty(m);
}

std::int16_t ReadRow(ModDMX& m, int row) {
  return m.settings.ParamTable[0][row].load(std::memory_order_relaxed);
}

}  // namespace

void MarkParamsDirty(ModDMX& m) noexcept {
  const int count = std::min<int>(m.cards.UniverseCount.load(), kUniverses);
  for (int u = 0; u < count; ++u) m.settings.ParamsDirty[u].store(1);
}

void SetParamDefaults(ModDMX& m) noexcept {
  // The block that Startsync 88, Startbyte 0, IdleTime 0, Channels 512,
  // Softrepeat True and Interdigit_Time 0 produce.
  m.settings.ChannelCount.store(512);
  for (auto& block : m.settings.ParamTable) {
    for (auto& row : block) row.store(0, std::memory_order_relaxed);
    block[card::kBreakRow].store(44, std::memory_order_relaxed);
    block[card::kCountHighRow].store(1, std::memory_order_relaxed);
  }
}

std::int16_t DMX::Channels() {
  return ModuleOf(runtime_).settings.ChannelCount.load();
}

void DMX::Channels(std::int16_t v) {
  ModDMX& m = ModuleOf(runtime_);
  m.settings.ChannelCount.store(v);  // kept even when the conversion below fails
  std::int16_t low = 0, high = 0;
  if (v != 0) {
    low = static_cast<std::int16_t>(v & 255);
    // floor((v - 1) / 256) as a byte: a negative count overflows here.
    high = ToByte(std::floor((static_cast<std::int32_t>(v) - 1) / 256.0));
  }
  WriteRow(m, card::kCountLowRow, low);
  WriteRow(m, card::kCountHighRow, high);
  FinishSetter(site_, ModuleOf(runtime_), "Channels");
}

std::uint8_t DMX::Startsync() {
  // Row 0 above 127 (an assignment of 255) is limited before the read, unmarked.
  ModDMX& m = ModuleOf(runtime_);
  for (auto& block : m.settings.ParamTable) {
    if (block[card::kBreakRow].load(std::memory_order_relaxed) > 127) {
      block[card::kBreakRow].store(127, std::memory_order_relaxed);
    }
  }
  return ToByte(2 * static_cast<std::int32_t>(ReadRow(m, card::kBreakRow)));
}

void DMX::Startsync(std::uint8_t v) {
  if (v < kStartsyncMin) {
    site_.Beep();
    v = kStartsyncMin;
  }
  WriteRow(ModuleOf(runtime_), card::kBreakRow, ToInteger(v / 2.0));  // halves to even
  FinishSetter(site_, ModuleOf(runtime_), "Startsync");
}

std::uint8_t DMX::Startbyte() {
  return ToByte(ReadRow(ModuleOf(runtime_), card::kStartCodeRow));
}

void DMX::Startbyte(std::uint8_t v) {
  WriteRow(ModuleOf(runtime_), card::kStartCodeRow, v);
  FinishSetter(site_, ModuleOf(runtime_), "Startbyte");
}

std::uint8_t DMX::IdleTime() {
  return ToByte(ReadRow(ModuleOf(runtime_), card::kPauseRow));
}

void DMX::IdleTime(std::uint8_t v) {
  WriteRow(ModuleOf(runtime_), card::kPauseRow, v);
  FinishSetter(site_, ModuleOf(runtime_), "IdleTime");
}

Bool16 DMX::Softrepeat() {
  return Bool16(ReadRow(ModuleOf(runtime_), card::kRepeatRow) < 1);
}

void DMX::Softrepeat(Bool16 v) {
  // Only exactly True (-1) selects software repeat.
  WriteRow(ModuleOf(runtime_), card::kRepeatRow, v.IsTrue() ? 0 : 128);
  FinishSetter(site_, ModuleOf(runtime_), "Softrepeat");
}

std::uint8_t DMX::Interdigit_Time() {
  return ToByte(ReadRow(ModuleOf(runtime_), card::kGapRow));
}

void DMX::Interdigit_Time(std::uint8_t v) {
  WriteRow(ModuleOf(runtime_), card::kGapRow, std::min(v, kInterdigitMax));
  FinishSetter(site_, ModuleOf(runtime_), "Interdigit_Time");
}

}  // namespace kepdmx
