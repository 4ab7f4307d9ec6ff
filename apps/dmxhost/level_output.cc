/*
 * Small helpers that the steps of set, fade and play use to reach an instance's control and the
 * session's runtime. Each step looks up its instance again and sends its levels, recording them in
 * SentLevels. It then commits the frame and waits one frame time.
 */
#include "level_output.h"

#include <algorithm>
#include <cmath>

#include "host_error.h"

namespace dmxhost {

Instance& ActivityInstance(Session& session, const std::string& name) {
  Instance* instance = session.TryFind(name);
  // A name that is no longer found and an instance whose control has gone both count as ended.
  if (instance == nullptr || !instance->control) throw HostError(name + " has ended");
  return *instance;
}

void CheckUniverse(Instance& instance, std::uint8_t universe) {
  // DeviceAdr is called only for its check; any kepdmx::Error it raises passes to the caller.
  ActiveCall call(instance);
  instance.control->DeviceAdr(universe);
}

double FrameSeconds(Instance& instance) {
  constexpr double kDefault = 1.0 / 44;
  double seconds = kDefault;
  try {
    ActiveCall call(instance);
    // PackageLength is in milliseconds: 22.7 gives 0.0227 s.
    seconds = instance.control->PackageLength() / 1000.0;
  } catch (const kepdmx::Error&) {
    // Settings whose frame time leaves 16 bits: the usual rate.
  }
  // A non-finite or non-positive time falls back to 1/44 s; then a 250 ms frame gives 0.1 s and a
  // 1 ms frame gives 0.005 s.
  if (!std::isfinite(seconds) || seconds <= 0) seconds = kDefault;
  return std::clamp(seconds, 0.005, 0.1);
}

void SendLevel(Instance& instance, SentLevels& sent, std::uint8_t universe, int channel,
               std::uint8_t level, bool byActivity) {
  // The channel is narrowed to the control's 16-bit channel type.
  instance.control->Send(universe, static_cast<std::int16_t>(channel), level);
  if (byActivity) {
    sent.SentBy(universe, channel, level);
  } else {
    sent.Sent(universe, channel, level);
  }
}

bool CommitFrame(Session& session) {
  return session.runtime().CommitFrame();
}

}  // namespace dmxhost
