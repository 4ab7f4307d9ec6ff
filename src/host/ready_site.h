// The ready host's side of each instance: a site that keeps the enabled state
// and size (BasicHostSite), and the window services that keep the info window
// as a model for the program's callback.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "kepdmx/basic_host_site.h"
#include "kepdmx/host.h"
#include "kepdmx/window_services.h"

namespace kepdmx {

// The one window the control shows. Its events (OK, the close box, the
// activation after showing) are queued and delivered when the host pumps.
class ReadyWindows final : public WindowServices {
 public:
  explicit ReadyWindows(HostCallbacks& callbacks) : callbacks_(callbacks) {}

  WindowHandle LoadWindow(const WindowLayout& layout, WindowEventSink& sink) override;
  void ShowModeless(WindowHandle w) override;
  void SetCaption(WindowHandle w, std::string_view caption) override;
  void MoveWindow(WindowHandle, float, float) override {}
  ScreenSize OuterSize(WindowHandle) override { return {}; }
  void SetControlText(WindowHandle w, std::string_view control, std::string_view text) override;
  void SetControlEnabled(WindowHandle w, std::string_view control, bool enabled) override;
  void SetFocus(WindowHandle, std::string_view) override {}
  void UnloadWindow(WindowHandle w) override;
  ScreenSize Screen() override { return {}; }

  const InfoWindowView& view() const noexcept { return view_; }
  // Calls a callback of the program, counting it as running meanwhile.
  template <typename Callback, typename... Args>
  void Call(const Callback& callback, Args&&... args) {
    ++callbacksRunning_;
    struct Done {
      int& running;
      ~Done() { --running; }
    } done{callbacksRunning_};
    callback(std::forward<Args>(args)...);
  }
  // True inside a callback, that is inside a call into the control: events the
  // program raises then wait for the control's next pump.
  bool InCallback() const noexcept { return callbacksRunning_ > 0; }
  void PressOk();
  void PressCloseBox();
  // Delivers the queued events to the loaded window.
  void Deliver();

 private:
  bool Current(WindowHandle w) const { return w != 0 && w == handle_; }
  // Tells the program: its callback, or standard error.
  void Changed();

  HostCallbacks& callbacks_;
  WindowHandle handle_ = 0;  // 0: none loaded
  WindowHandle last_ = 0;
  WindowEventSink* sink_ = nullptr;
  InfoWindowView view_;
  InfoWindowView logged_;  // what standard error has been told
  std::deque<std::function<void(WindowEventSink&)>> pending_;
  int callbacksRunning_ = 0;
};

class ReadySite final : public BasicHostSite {
 public:
  ReadySite(std::string name, bool runMode, HostCallbacks& callbacks, ReadyWindows& windows)
      : name_(std::move(name)), runMode_(runMode), callbacks_(callbacks), windows_(windows) {}

  const std::string& name() const noexcept { return name_; }
  // The property the latest notification named; cleared by the host.
  std::string lastNotified;

  Bool16 UserMode() override { return runMode_ ? kTrue : kFalse; }
  void PropertyChanged(std::string_view name) override;
  std::string InstanceName() override { return name_; }
  void MsgBox(std::string_view prompt, int buttons, std::optional<std::string_view> title) override;
  void Beep() override;
  // Delivers the window's events, then yields the thread for a millisecond, so
  // that a control waiting in a loop does not spin.
  void DoEvents() override;
  void SetMousePointer(int pointer) override;
  WindowServices& Windows() override { return windows_; }

 private:
  const std::string name_;
  const bool runMode_;
  HostCallbacks& callbacks_;
  ReadyWindows& windows_;
};

}  // namespace kepdmx
