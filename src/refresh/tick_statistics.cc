// The refresh's counters as the public API shows them.
#include "control/mod_dmx.h"
#include "kepdmx/runtime.h"

namespace kepdmx {

TickStatistics Runtime::tickStatistics() const noexcept {
  const TickDiagnostics& d = module_->tickDiagnostics;
  constexpr auto relaxed = std::memory_order_relaxed;
  TickStatistics s;
  s.ticks = d.ticks.load(relaxed);
  s.errors = d.errors.load(relaxed);
  s.lastErrorNumber = d.lastErrorNumber.load(relaxed);
  s.busyCardsSkipped = d.skippedBusyCards.load(relaxed);
  s.universesInFlux = d.skippedInFlux.load(relaxed);
  return s;
}

}  // namespace kepdmx
