/*
 * Switches the host's mouse pointer between the hourglass and the default.
 */
#include "ui/busy_cursor.h"

namespace kepdmx {

void BusyCursorOn(HostSite& site) {
  site.SetMousePointer(kPointerHourglass);
}

void BusyCursorOff(HostSite& site) {
  site.SetMousePointer(kPointerDefault);
}

}  // namespace kepdmx
