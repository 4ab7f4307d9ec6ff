// A minimal host of the DMX control: finds the cards and prints how many
// universes they offer.
#include <iostream>

#include "kepdmx/dmx.h"
#include "kepdmx/runtime.h"
#include "kepdmx/version.h"

namespace {

class Host : public kepdmx::HostSite, public kepdmx::WindowServices {
 public:
  kepdmx::Bool16 UserMode() override { return kepdmx::kTrue; }
  void PropertyChanged(std::string_view) override {}
  std::string InstanceName() override { return "DMX1"; }
  kepdmx::Bool16 Enabled() override { return enabled_; }
  void SetEnabled(kepdmx::Bool16 v) override { enabled_ = v; }
  float Width() override { return 0; }
  float Height() override { return 0; }
  void SetWidth(float) override {}
  void SetHeight(float) override {}
  void MsgBox(std::string_view prompt, int, std::optional<std::string_view>) override {
    std::cout << prompt << "\n";
  }
  void Beep() override {}
  void DoEvents() override {}
  double Clock() override { return 0; }
  void SetMousePointer(int) override {}
  kepdmx::LibraryVersion Version() override { return kepdmx::kLibraryVersion; }
  kepdmx::WindowServices& Windows() override { return *this; }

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
};

}  // namespace

int main() {
  Host host;
  kepdmx::DMX dmx(kepdmx::DefaultRuntime(), host);
  dmx.UserControl_InitProperties();
  dmx.FindCards();
  std::cout << static_cast<int>(dmx.UniversesAvailable()) << " universes\n";
  return 0;
}
