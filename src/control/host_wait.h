// Waiting on the host's clock while the host handles its events: the short
// waits of card initialisation and the info window's timed close.
#pragma once

#include "kepdmx/host_site.h"

namespace kepdmx {

// Lets the host process its events until its clock reaches deadline(), which is
// asked anew at each reading, so a deadline that an event moves counts at once.
// Busy on purpose: the host handles its events between readings. The clock never
// restarts, so the deadline is reached also across midnight. Errors: those of
// the host's services.
template <typename Deadline>
void PumpEventsUntil(HostSite& site, Deadline&& deadline) {
  while (site.Clock() < deadline()) site.DoEvents();
}

// Returns once the host's clock has advanced by at least `seconds`, letting the
// host process its events between readings; 0 or less returns at once without
// processing any. Errors: those of the host's services.
inline void Wait(HostSite& site, float seconds) {
  const double start = site.Clock();
  PumpEventsUntil(site, [&] { return start + seconds; });
}

}  // namespace kepdmx
