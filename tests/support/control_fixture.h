// A control on a fresh runtime with fake ports: the usual starting point of a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "support/control_stack.h"
#include "support/error_number.h"
#include "support/recording_driver.h"

namespace kepdmx::test {

class ControlTest : public ::testing::Test, public ControlStack<RecordingDriver> {
 protected:
  // A new control, as a host creates one.
  void CreateNew() {
    dmx.UserControl_Initialize();
    dmx.UserControl_InitProperties();
  }
};

}  // namespace kepdmx::test
