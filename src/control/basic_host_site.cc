/*
 * A host site with fixed answers: user mode is always on, the instance name is always "DMX1", and
 * message boxes, beeps, event pumps, pointer changes and property notifications do nothing.
 * Enabled, width and height return what was last set.
 */
#include "kepdmx/basic_host_site.h"

#include <chrono>

#include "kepdmx/version.h"

namespace kepdmx {

Bool16 BasicHostSite::UserMode() {
  return kTrue;
}
void BasicHostSite::PropertyChanged(std::string_view) {}
std::string BasicHostSite::InstanceName() {
  return "DMX1";
}
Bool16 BasicHostSite::Enabled() {
  return enabled_;
}
void BasicHostSite::SetEnabled(Bool16 enabled) {
  enabled_ = enabled;
}
float BasicHostSite::Width() {
  return width_;
}
float BasicHostSite::Height() {
  return height_;
}
void BasicHostSite::SetWidth(float twips) {
  width_ = twips;
}
void BasicHostSite::SetHeight(float twips) {
  height_ = twips;
}
void BasicHostSite::MsgBox(std::string_view, int, std::optional<std::string_view>) {}
void BasicHostSite::Beep() {}
void BasicHostSite::DoEvents() {}
// The steady clock never goes back, so the difference between two readings is real elapsed time in
// seconds; its starting point has no meaning of its own.
double BasicHostSite::Clock() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}
void BasicHostSite::SetMousePointer(int) {}
LibraryVersion BasicHostSite::Version() {
  return kLibraryVersion;
}
WindowServices& BasicHostSite::Windows() {
  return windows_;
}

}  // namespace kepdmx
