// A control on a fresh runtime whose driver is a rig of virtual cards.
#pragma once

#include <vector>

#include "rig/rig.h"
#include "support/control_stack.h"
#include "support/rig_driver.h"

namespace kepdmx::test {

// The rig comes first, so that it outlives the driver over it.
struct RigHolder {
  explicit RigHolder(const std::vector<kepdmx33::CardConfig>& cards) : rig(cards) {}
  kepdmx33::Rig rig;
};

struct RigRun : RigHolder, ControlStack<RigDriver> {
  explicit RigRun(const std::vector<kepdmx33::CardConfig>& cards)
      : RigHolder(cards), ControlStack<RigDriver>(rig) {}
};

}  // namespace kepdmx::test
