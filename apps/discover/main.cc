// kepdmx-discover: finds the cards the driver library offers and prints them.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/version.h"

namespace {

// A host without windows: message boxes and beeps go to the terminal.
class ConsoleHost : public kepdmx::HostSite, public kepdmx::WindowServices {
 public:
  // Always answers kTrue, so the control sees this host as running rather than designing.
  kepdmx::Bool16 UserMode() override { return kepdmx::kTrue; }
  void PropertyChanged(std::string_view) override {}
  std::string InstanceName() override { return "DMX1"; }
  kepdmx::Bool16 Enabled() override { return enabled_; }
  void SetEnabled(kepdmx::Bool16 v) override { enabled_ = v; }
  float Width() override { return width_; }
  float Height() override { return height_; }
  void SetWidth(float w) override { width_ = w; }
  void SetHeight(float h) override { height_ = h; }
  void MsgBox(std::string_view prompt, int, std::optional<std::string_view> title) override {
    std::cout << "[" << (title ? *title : "kepdmx") << "] " << prompt << "\n";
  }
  void Beep() override { std::cout << "(beep)\n"; }
  void DoEvents() override {}
  double Clock() override { return 0; }
  void SetMousePointer(int) override {}
  kepdmx::LibraryVersion Version() override { return kepdmx::kLibraryVersion; }
  // The host is its own window service, so every window call the control makes lands on the empty
  // overrides below.
  kepdmx::WindowServices& Windows() override { return *this; }

  // Every layout gets handle 1 and nothing is loaded; the event sink is not kept, so no window
  // event ever reaches the control.
  kepdmx::WindowHandle LoadWindow(const kepdmx::WindowLayout&, kepdmx::WindowEventSink&) override {
    return 1;
  }
  void ShowModeless(kepdmx::WindowHandle) override {}
  void SetCaption(kepdmx::WindowHandle, std::string_view) override {}
  void MoveWindow(kepdmx::WindowHandle, float, float) override {}
  kepdmx::ScreenSize OuterSize(kepdmx::WindowHandle) override { return {}; }
  void SetControlText(kepdmx::WindowHandle, std::string_view, std::string_view) override {}
  void SetControlEnabled(kepdmx::WindowHandle, std::string_view, bool) override {}
  void SetFocus(kepdmx::WindowHandle, std::string_view) override {}
  void UnloadWindow(kepdmx::WindowHandle) override {}
  kepdmx::ScreenSize Screen() override { return {}; }

 private:
  kepdmx::Bool16 enabled_;
  float width_ = 0, height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at, and only for --help or -h; any other arguments are
  // ignored.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: kepdmx-discover\n"
                 "Finds the cards that the driver library libkepdmx33.so offers and prints\n"
                 "their base addresses. KEPDMX33_CONFIG names the driver's configuration.\n";
    return 0;
  }
  try {
    ConsoleHost host;
    // The control is set up, given its default properties and made to search for cards in that
    // order; UniversesAvailable is read only after FindCards has run.
    kepdmx::DMX dmx(kepdmx::DefaultRuntime(), host);
    dmx.UserControl_Initialize();
    dmx.UserControl_InitProperties();
    dmx.FindCards();
    const int n = dmx.UniversesAvailable();
    std::cout << n << (n == 1 ? " card" : " cards") << " found\n";
    for (int u = 0; u < n; ++u) {
      // DeviceAdr takes the card number as a byte, so the loop index is narrowed to std::uint8_t.
      std::cout << "  card " << u << " at base address " << dmx.DeviceAdr(static_cast<std::uint8_t>(u))
                << "\n";
    }
    std::cout << "driver library directory: " << dmx.WinSysPath() << "\n";
    // The exit status is 0 when at least one card was found, 1 when none was, and 2 when a
    // kepdmx::Error ends the run; other exceptions are not caught here.
    return n > 0 ? 0 : 1;
  } catch (const kepdmx::Error& e) {
    std::cerr << "error " << e.number() << ": " << e.what() << "\n";
    return 2;
  }
}
