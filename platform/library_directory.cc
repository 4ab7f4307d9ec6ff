/*
 * Asks the dynamic loader which file holds this very function and returns that file's canonical
 * directory.
 */
#include "library_directory.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace kepdmx {

std::string ControlLibraryDirectory() {
  // The object that holds this very function.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ControlLibraryDirectory), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::string file = info.dli_fname;
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) file = resolved;
  const auto slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  // A file in the root yields "/", since an empty result means not found.
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

}  // namespace kepdmx
