// The busy pointer that card initialisation shows while it works.
#pragma once

#include "kepdmx/host_site.h"

namespace kepdmx {

// The hourglass over all of the host's windows. Errors: those of the host.
void BusyCursorOn(HostSite& site);
// Back to the default pointer. Errors: those of the host.
void BusyCursorOff(HostSite& site);

}  // namespace kepdmx
