// The stored property set: nine keys, written in a fixed order on every save and
// applied through the property setters on load.
#include <array>
#include <string_view>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"

namespace kepdmx {
namespace {

// The prepared state of a load: empty buffers, every universe ready to send.
void ClearChannelState(ModDMX& m) {
  ChannelBuffers& b = m.buffers;
  for (int u = 0; u < kUniverses; ++u) {
    for (int ch = 0; ch < card::kChannels; ++ch) {
      b.OutputBuffer[LevelIndex(ch, u)].store(0, std::memory_order_relaxed);
      b.InputBuffer[LevelIndex(ch, u)].store(0, std::memory_order_relaxed);
    }
    b.SendRequested[u].store(1);
    b.ReceiveEnabled[u].store(0);
  }
  m.cards.UniverseCount.store(1);
}

}  // namespace

void DMX::UserControl_WriteProperties(PropertyBag& bag) {
  // The instance's name as every key's default: it never equals a value, so a
  // host that leaves out values equal to their default still stores all nine.
  const PropertyValue name{site_.InstanceName()};
  bag.WriteProperty("Enabled", Enabled(), name);
  bag.WriteProperty("Channels", Channels(), name);
  bag.WriteProperty("Startsync", Startsync(), name);
  bag.WriteProperty("Startbyte", Startbyte(), name);
  bag.WriteProperty("IdleTime", IdleTime(), name);
  bag.WriteProperty("Softrepeat", Softrepeat(), name);
  bag.WriteProperty("Interdigit_Time", Interdigit_Time(), name);
  bag.WriteProperty("IntervalTime", IntervalTime(), name);
  bag.WriteProperty("Automatic_Init", Automatic_Init(), name);
}

void DMX::UserControl_ReadProperties(PropertyBag& bag) {
  ClearChannelState(ModuleOf(runtime_));

  // An absent key takes the value a new control has, so a set written by hand
  // or by an older version loads; a present value that does not convert fails.
  auto read = [&bag](std::string_view key, const PropertyValue& newControlValue) {
    PropertyValue v = bag.ReadProperty(key, PropertyValue{});
    return std::holds_alternative<std::monostate>(v) ? newControlValue : v;
  };
  Enabled(PropertyToBoolean(read("Enabled", kTrue)));
  Channels(PropertyToInteger(read("Channels", std::int16_t{512})));
  Startsync(PropertyToByte(read("Startsync", std::uint8_t{88})));
  Startbyte(PropertyToByte(read("Startbyte", std::uint8_t{0})));
  IdleTime(PropertyToByte(read("IdleTime", std::uint8_t{0})));
  Softrepeat(PropertyToBoolean(read("Softrepeat", kTrue)));
  Interdigit_Time(PropertyToByte(read("Interdigit_Time", std::uint8_t{0})));
  IntervalTime(PropertyToInteger(read("IntervalTime", std::int16_t{50})));
  Automatic_Init(PropertyToBoolean(read("Automatic_Init", kTrue)));

  if (site_.Enabled().IsNonZero() && site_.UserMode().IsNonZero()) {
    if (ModuleOf(runtime_).timer.AutoInitEnabled.IsNonZero()) {
      Autoinit();
      Automatic_Init(kFalse);  // once per load: the whole process now reads False
    }
  } else {
    StopTimer();
  }
}

}  // namespace kepdmx
