/*
 * Keeps the info window's model in FrmInfo and drives the real window through the window services
 * of the site that loaded it. Every accessor first calls Load. On first use, Load creates the
 * window from InfoLayout, resets the cached caption, text, OK state and focus, and runs Form_Load
 * to centre the window and end the busy pointer. Setters change the host window first and only
 * then the cached copy, so a host error leaves the cache at its old value. Close resets all of it,
 * and TimedClose pumps host events for CloseDelay seconds before closing.
 */
#include "ui/frm_info.h"

#include <exception>

#include "control/host_wait.h"
#include "ui/busy_cursor.h"

namespace kepdmx {

void FrmInfo::Load(HostSite& site) {
  // A second load would create a second window; while loaded, the window keeps its first site even
  // when another site is passed in.
  if (loaded_) return;
  const WindowLayout& layout = InfoLayout();
  // handle_, owner_ and loaded_ are set only after LoadWindow returns, so a failing load leaves
  // the form unloaded.
  handle_ = site.Windows().LoadWindow(layout, *this);
  owner_ = &site;
  loaded_ = true;
  caption_ = layout.caption;
  text_.clear();
  okEnabled_ = false;
  focus_.clear();
  // Runs last because Form_Load uses handle_ and owner_, both set above.
  Form_Load();
}

void FrmInfo::Show(HostSite& site) {
  Load(site);
  Services().ShowModeless(handle_);
}

std::string FrmInfo::InfoText(HostSite& site) {
  Load(site);
  return text_;
}

void FrmInfo::SetInfoText(HostSite& site, std::string_view text) {
  Load(site);
  Services().SetControlText(handle_, kInfoTextBox, text);
  text_ = text;
}

std::string FrmInfo::Caption(HostSite& site) {
  Load(site);
  return caption_;
}

void FrmInfo::SetCaption(HostSite& site, std::string_view caption) {
  Load(site);
  Services().SetCaption(handle_, caption);
  caption_ = caption;
}

bool FrmInfo::OkEnabled(HostSite& site) {
  Load(site);
  return okEnabled_;
}

void FrmInfo::SetOkEnabled(HostSite& site, bool enabled) {
  Load(site);
  Services().SetControlEnabled(handle_, kInfoOkButton, enabled);
  okEnabled_ = enabled;
}

void FrmInfo::FocusOk(HostSite& site) {
  Load(site);
  Services().SetFocus(handle_, kInfoOkButton);
  focus_ = kInfoOkButton;
}

std::string FrmInfo::Focus(HostSite& site) {
  Load(site);
  return focus_;
}

void FrmInfo::TimedClose(HostSite& site) {
  // The lambda reads CloseStartTime and CloseDelay each time it is called, not when it is created,
  // so a handler that changes CloseDelay during the wait moves the deadline.
  CloseDelay = 3;
  CloseStartTime = site.Clock();
  // A click on OK closes the window meanwhile; the wait still runs its time.
  PumpEventsUntil(site, [this] { return CloseStartTime + CloseDelay; });
  // Does nothing when OK or the close box already unloaded the window during the wait.
  Close();
}

void FrmInfo::Close() {
  if (!loaded_) return;
  // The host is asked first, so if it throws, the form still counts as loaded with its handle.
  Services().UnloadWindow(handle_);
  loaded_ = false;
  owner_ = nullptr;
  handle_ = 0;
  text_.clear();
  focus_.clear();
  okEnabled_ = false;
}

void FrmInfo::Form_Load() {
  // Each step is attempted on its own: a failure skips only that step.
  try {
    WindowServices& services = Services();
    const ScreenSize screen = services.Screen();
    const ScreenSize outer = services.OuterSize(handle_);
    // Centres the outer frame; for example, a screen 15360 high and a frame 3000 high give top
    // 7680 - 1500 = 6180.
    const float top = screen.height / 2 - outer.height / 2;
    const float left = screen.width / 2 - outer.width / 2;
    services.MoveWindow(handle_, left, top);
  } catch (const std::exception&) {
  }
  // Loading the window ends the hourglass that card initialisation set.
  try {
    // Load set owner_ before calling Form_Load, so it is not null here.
    BusyCursorOff(*owner_);
  } catch (const std::exception&) {
  }
}

void FrmInfo::Form_Activate() {
  // owner_ is null while the window is unloaded; then the pointer is left as it is.
  if (owner_ != nullptr) BusyCursorOff(*owner_);
}

void FrmInfo::Form_GotFocus() {
  // Only the delay is restored; CloseStartTime stays, so gaining the focus does not restart the
  // wait.
  CloseDelay = 3;
}

void FrmInfo::cmdOK_Click() {
  Close();
}

void FrmInfo::Form_CloseBox() {
  Close();
}

void FrmInfo::OnClick(std::string_view control) {
  // Clicks on any other control are ignored.
  if (control == kInfoOkButton) cmdOK_Click();
}

}  // namespace kepdmx
