/*
 * Captures the control library's directory once, when constructed, for Path to return.
 */
#include "posix_system_directory.h"

#include "library_directory.h"

namespace kepdmx {

PosixSystemDirectory::PosixSystemDirectory() : path_(ControlLibraryDirectory()) {}

}  // namespace kepdmx
