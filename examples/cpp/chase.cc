// A chase over the three universes of the driver library's default rig for two
// seconds on the ready host, then what the virtual cards transmit read back
// through the driver library's inspection call. Build with CMake:
// find_package(kepdmx) and target_link_libraries(chase kepdmx::kepdmx dl).
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

#include "kepdmx/host.h"
#include "kepdmx33/kepdmx33.h"

int main() {
  constexpr std::array<std::int16_t, 3> kAddress{256, 256, 288};  // the card of each universe
  constexpr std::array<std::int32_t, 3> kCardUniverse{0, 1, 0};   // its universe on that card
  try {
    kepdmx::Host host;
    kepdmx::DMX& dmx = host.control();
    dmx.Autoinit();
    dmx.Enabled(kepdmx::kTrue);

    // 40 steps of 50 ms: one channel lit per universe, moving along.
    int step = 0;
    for (; step < 40; ++step) {
      for (int u = 0; u < 3; ++u) {
        for (int c = 0; c < 32; ++c) {
          dmx.Send(static_cast<std::uint8_t>(u), static_cast<std::int16_t>(c),
                   c == (step + 8 * u) % 32 ? 255 : 0);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few more refreshes

    // The control has loaded the driver library; read what its cards sent.
    void* driver = dlopen("libkepdmx33.so", RTLD_NOW | RTLD_NOLOAD);
    auto lastFrame =
        driver ? reinterpret_cast<decltype(&kdx33_LastFrame)>(dlsym(driver, "kdx33_LastFrame"))
               : nullptr;
    bool ok = lastFrame != nullptr;
    for (int u = 0; ok && u < 3; ++u) {
      std::array<std::uint8_t, 512> frame{};
      const int slot = (step - 1 + 8 * u) % 32;
      ok = lastFrame(kAddress[u], kCardUniverse[u], frame.data(), nullptr, nullptr) == 1 &&
           frame[slot] == 255;
      std::cout << "universe " << u << " (card " << kAddress[u] << "): slot " << slot + 1 << " = "
                << int(frame[slot]) << "\n";
    }
    if (driver) dlclose(driver);
    std::cout << (ok ? "chase: ok" : "chase: FAILED") << "\n";
    return ok ? 0 : 1;
  } catch (const kepdmx::Error& e) {
    std::cerr << kepdmx::DescribeError(e, "") << "\n";
    return 1;
  }
}
