// The info window frmInfo: one line per initialised universe under three column
// headings, the maker's labels and an OK button. The control keeps the window's
// model here and builds it through the host's window services, so any host can
// draw it. One window per runtime, shared by every DMX instance; everything here
// runs on the host's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kepdmx/host_site.h"
#include "kepdmx/window_services.h"

namespace kepdmx {

// The window as designed: caption, client size and controls.
const WindowLayout& InfoLayout();

inline constexpr std::string_view kInfoTextBox = "txtInfo";
inline constexpr std::string_view kInfoOkButton = "cmdOK";

// Every member that touches the window loads it first when it is not loaded
// (from the layout: empty text, OK disabled, the design caption), through the
// window services of the site passed in. While loaded, the window stays with the
// site that loaded it: its handlers set that site's pointer, so that site has to
// outlive the loaded window. Closing discards the window with its contents.
// Errors: those of the host's services.
class FrmInfo final : public WindowEventSink {
 public:
  FrmInfo() = default;
  FrmInfo(const FrmInfo&) = delete;
  FrmInfo& operator=(const FrmInfo&) = delete;

  // Seconds TimedClose keeps the window open.
  std::int16_t CloseDelay = 0;
  // Clock reading at which TimedClose started (the host's clock, which never restarts).
  double CloseStartTime = 0;

  bool IsLoaded() const noexcept { return loaded_; }
  // True while the window is loaded through site.
  bool LoadedBy(const HostSite& site) const noexcept { return loaded_ && owner_ == &site; }

  // Shows the window without waiting and without an owner window.
  void Show(HostSite& site);
  // The text box txtInfo, read and written whole.
  std::string InfoText(HostSite& site);
  void SetInfoText(HostSite& site, std::string_view text);
  std::string Caption(HostSite& site);
  void SetCaption(HostSite& site, std::string_view caption);
  bool OkEnabled(HostSite& site);
  void SetOkEnabled(HostSite& site, bool enabled);
  // Gives the focus to the OK button.
  void FocusOk(HostSite& site);
  // The control that has the focus, empty when none was given.
  std::string Focus(HostSite& site);

  // Keeps the window open for CloseDelay seconds while the host processes its
  // events, then closes it (also when it was closed meanwhile: then nothing more
  // happens). Returns no earlier than the delay after it started.
  void TimedClose(HostSite& site);
  // Unloads the window; nothing when it is not loaded.
  void Close();

  // Handlers of the window's events.
  void Form_Load();
  void Form_Activate();
  void Form_GotFocus();
  void cmdOK_Click();
  void Form_CloseBox();

  // WindowEventSink: the host's report of what the user did.
  void OnActivate() override { Form_Activate(); }
  void OnGotFocus() override { Form_GotFocus(); }
  void OnClick(std::string_view control) override;
  void OnCloseBox() override { Form_CloseBox(); }

 private:
  void Load(HostSite& site);
  WindowServices& Services() { return owner_->Windows(); }

  HostSite* owner_ = nullptr;  // the site that loaded the window
  WindowHandle handle_ = 0;
  bool loaded_ = false;
  std::string caption_;
  std::string text_;
  bool okEnabled_ = false;
  std::string focus_;
};

}  // namespace kepdmx
