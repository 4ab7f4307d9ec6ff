// The control library's version, which a host reports back through HostSite::Version.
#pragma once

#include "kepdmx/export.h"
#include "kepdmx/host_site.h"

namespace kepdmx {

inline constexpr LibraryVersion kLibraryVersion{0, 15, 7};

}  // namespace kepdmx
