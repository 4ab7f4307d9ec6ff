// A minimal host of the DMX control: finds the cards and prints how many
// universes they offer.
#include <iostream>

#include "kepdmx/basic_host_site.h"
#include "kepdmx/dmx.h"
#include "kepdmx/runtime.h"

namespace {

class Host : public kepdmx::BasicHostSite {
 public:
  void MsgBox(std::string_view prompt, int, std::optional<std::string_view>) override {
    std::cout << prompt << "\n";
  }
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
