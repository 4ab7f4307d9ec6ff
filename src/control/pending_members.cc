// Members whose subsystems are still being built. Each raises error 5 (invalid
// procedure call) until its own file replaces it.
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "refresh/refresh_engine.h"

namespace kepdmx {
namespace {
[[noreturn]] void NotBuilt() { throw Error(5, "Not available in this build"); }
}  // namespace

// initialisation
void DMX::Autoinit() { NotBuilt(); }
void DMX::InitCard(std::uint8_t) { NotBuilt(); }
std::string DMX::DeviceName(std::uint8_t) { NotBuilt(); }
// persistence
void DMX::UserControl_ReadProperties(PropertyBag&) { NotBuilt(); }
void DMX::UserControl_WriteProperties(PropertyBag&) { NotBuilt(); }

}  // namespace kepdmx
