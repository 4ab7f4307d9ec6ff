// A host site whose services do nothing, or the neutral thing, for hosts that
// need only a few of them: derive from it and override what the host uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kepdmx/export.h"
#include "kepdmx/host_site.h"

namespace kepdmx {

// Windows that exist only as handles: each load gives a new handle, nothing is
// drawn, every size is zero and the events never come.
class KEPDMX_API BasicWindowServices : public WindowServices {
 public:
  WindowHandle LoadWindow(const WindowLayout&, WindowEventSink&) override { return ++last_; }
  void ShowModeless(WindowHandle) override {}
  void SetCaption(WindowHandle, std::string_view) override {}
  void MoveWindow(WindowHandle, float, float) override {}
  ScreenSize OuterSize(WindowHandle) override { return {}; }
  void SetControlText(WindowHandle, std::string_view, std::string_view) override {}
  void SetControlEnabled(WindowHandle, std::string_view, bool) override {}
  void SetFocus(WindowHandle, std::string_view) override {}
  void UnloadWindow(WindowHandle) override {}
  ScreenSize Screen() override { return {}; }

 private:
  WindowHandle last_ = 0;
};

// Every member neutral: run mode; notifications heard and dropped; the name
// "DMX1"; the enabled state and the size kept as the control sets them; message
// boxes answered OK at once without being shown; no beep; no events to handle;
// the steady clock in seconds; the pointer ignored; this library's version; the
// windows of BasicWindowServices. Raises nothing.
class KEPDMX_API BasicHostSite : public HostSite {
 public:
  Bool16 UserMode() override;
  void PropertyChanged(std::string_view name) override;
  std::string InstanceName() override;
  Bool16 Enabled() override;
  void SetEnabled(Bool16 enabled) override;
  float Width() override;
  float Height() override;
  void SetWidth(float twips) override;
  void SetHeight(float twips) override;
  void MsgBox(std::string_view prompt, int buttons, std::optional<std::string_view> title) override;
  void Beep() override;
  void DoEvents() override;
  double Clock() override;
  void SetMousePointer(int pointer) override;
  LibraryVersion Version() override;
  WindowServices& Windows() override;

 private:
  Bool16 enabled_;
  float width_ = 0, height_ = 0;
  BasicWindowServices windows_;
};

}  // namespace kepdmx
