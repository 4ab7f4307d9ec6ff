// Where the control library itself lies.
#pragma once

#include <string>

namespace kepdmx {

// The directory of the shared object that holds the control (libkepdmx.so),
// canonical and without a trailing slash; empty if it cannot be determined.
std::string ControlLibraryDirectory();

}  // namespace kepdmx
