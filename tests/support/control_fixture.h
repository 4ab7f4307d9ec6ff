// A control on a fresh runtime with fake ports: the usual starting point of a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "support/error_number.h"
#include "support/fake_host.h"
#include "support/manual_timer.h"
#include "support/recording_driver.h"

namespace kepdmx::test {

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() : runtime(driver, timer, sysdir), dmx(runtime, host) {}

  // A new control, as a host creates one.
  void CreateNew() {
    dmx.UserControl_Initialize();
    dmx.UserControl_InitProperties();
  }
  ModDMX& module() { return ModuleOf(runtime); }

  RecordingDriver driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  FakeHost host;  // outlives the runtime, which unloads its info window
  Runtime runtime;
  DMX dmx;
};

}  // namespace kepdmx::test
