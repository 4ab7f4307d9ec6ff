// A control on a fresh runtime whose driver is a rig of virtual cards.
#pragma once

#include <cstdint>
#include <vector>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "rig/rig.h"
#include "support/fake_host.h"
#include "support/manual_timer.h"
#include "support/rig_driver.h"

namespace kepdmx::test {

struct RigRun {
  explicit RigRun(const std::vector<kepdmx33::CardConfig>& cards)
      : rig(cards), driver(rig), runtime(driver, timer, sysdir), dmx(runtime, host) {}

  ModDMX& module() { return ModuleOf(runtime); }
  std::vector<std::int16_t> Addresses(int n) {
    std::vector<std::int16_t> out;
    for (int u = 0; u < n; ++u) out.push_back(module().cards.CardAddress[u].load());
    return out;
  }
  FakeWindow& Window() { return *host.windows.last(); }

  kepdmx33::Rig rig;
  RigDriver driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  FakeHost host;  // outlives the runtime, which unloads its info window
  Runtime runtime;
  DMX dmx;
};

}  // namespace kepdmx::test
