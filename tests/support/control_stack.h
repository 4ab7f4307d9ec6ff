// The stack a control test stands on: a driver of the test's choice, the manual
// timer, a fixed system directory, the fake host, a fresh runtime over them and
// one control on it. Fixtures derive from it (or hold it) and add their own steps.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "support/fake_host.h"
#include "support/manual_timer.h"

namespace kepdmx::test {

template <class Driver>
struct ControlStack {
  // The arguments go to the driver's constructor.
  template <class... DriverArgs>
  explicit ControlStack(DriverArgs&&... args)
      : driver(std::forward<DriverArgs>(args)...),
        runtime(driver, timer, sysdir),
        dmx(runtime, host) {}

  ModDMX& module() { return ModuleOf(runtime); }
  // The address table's first n entries.
  std::vector<std::int16_t> Addresses(int n) {
    std::vector<std::int16_t> out;
    for (int u = 0; u < n; ++u) out.push_back(module().cards.CardAddress[u].load());
    return out;
  }
  // The window the host was asked to load last (the info window).
  FakeWindow& Window() {
    FakeWindow* w = host.windows.last();
    if (w == nullptr) throw std::logic_error("no window loaded");
    return *w;
  }

  // In this order: the host outlives the runtime, which unloads its info window.
  Driver driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  FakeHost host;
  Runtime runtime;
  DMX dmx;
};

}  // namespace kepdmx::test
