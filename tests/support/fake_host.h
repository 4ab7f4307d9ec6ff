// A host for tests: records what the control asks of it (notifications, message
// boxes, beeps, pointer changes, windows) and lets a test script events for the
// event pump and move the clock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kepdmx/basic_host_site.h"

namespace kepdmx::test {

struct MsgBoxCall {
  std::string prompt;
  int buttons = 0;
  std::optional<std::string> title;
};

// One window the control loaded, as the host keeps it.
struct FakeWindow {
  WindowLayout layout;
  WindowEventSink* sink = nullptr;
  bool loaded = true;
  bool shown = false;
  std::string caption;
  float left = 0, top = 0;
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, bool, std::less<>> enabled;
  std::string focus;
};

class FakeWindows : public WindowServices {
 public:
  WindowHandle LoadWindow(const WindowLayout& layout, WindowEventSink& sink) override;
  void ShowModeless(WindowHandle w) override;
  void SetCaption(WindowHandle w, std::string_view caption) override;
  void MoveWindow(WindowHandle w, float left, float top) override;
  ScreenSize OuterSize(WindowHandle w) override;
  void SetControlText(WindowHandle w, std::string_view control, std::string_view text) override;
  void SetControlEnabled(WindowHandle w, std::string_view control, bool enabled) override;
  void SetFocus(WindowHandle w, std::string_view control) override;
  void UnloadWindow(WindowHandle w) override;
  ScreenSize Screen() override { return screen; }

  FakeWindow& window(WindowHandle w) { return windows.at(w); }
  // The window loaded last, or nullptr.
  FakeWindow* last();

  std::map<WindowHandle, FakeWindow> windows;
  ScreenSize screen{19200, 10800};
  std::vector<std::string>* log = nullptr;  // shared with the host's log
};

class FakeHost : public BasicHostSite {
 public:
  FakeHost();

  Bool16 UserMode() override { return userMode; }
  void PropertyChanged(std::string_view name) override;
  std::string InstanceName() override { return instanceName; }
  Bool16 Enabled() override { return enabled; }
  void SetEnabled(Bool16 v) override;
  float Width() override { return width; }
  float Height() override { return height; }
  void SetWidth(float twips) override;
  void SetHeight(float twips) override;
  void MsgBox(std::string_view prompt, int buttons, std::optional<std::string_view> title) override;
  void Beep() override;
  void DoEvents() override;
  double Clock() override { return now; }
  void SetMousePointer(int pointer) override;
  LibraryVersion Version() override { return version; }
  WindowServices& Windows() override { return windows; }

  // Runs fn inside the first event pump at or after clock time t.
  void ScheduleAt(double t, std::function<void()> fn);
  // Runs fn inside the n-th event pump from now (1: the next one).
  void ScheduleAfterPumps(int n, std::function<void()> fn);

  // Settings a test may change.
  Bool16 userMode = kTrue;
  std::string instanceName = "DMX1";
  LibraryVersion version{0, 15, 7};
  double pumpStep = 0.001;                // each event pump advances the clock by this much
  std::optional<int> failNotifyWith;      // PropertyChanged throws this number
  std::optional<int> failSetEnabledWith;  // SetEnabled throws this number
  std::function<void()> onResize;         // called from SetWidth/SetHeight, like a host
                                          // that notifies a resize on every size change

  // What the control did.
  Bool16 enabled;
  float width = 0, height = 0;
  std::vector<std::string> notifications;
  std::vector<MsgBoxCall> msgBoxes;
  int beeps = 0;
  std::vector<int> pointers;
  int pumps = 0;
  double now = 1000.0;
  // Everything in the order it happened: "beep", "msgbox:<prompt>", "notify:<name>",
  // "pointer:<n>", "window:<what>".
  std::vector<std::string> log;
  FakeWindows windows;

 private:
  struct Scheduled {
    double at = 0;
    int pumps = -1;
    std::function<void()> fn;
  };
  std::vector<Scheduled> scheduled_;
};

}  // namespace kepdmx::test
