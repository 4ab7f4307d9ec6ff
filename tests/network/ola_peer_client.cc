// The control's side of the checks against OLA and the npm peers: a DMX on the
// default runtime (the driver library found by name, the real periodic timer),
// its cards found and initialised by Autoinit, then Send and Receive as a
// script asks on standard input, one command a line; every answer is one line
// on standard output.
//
//   send U CH=V[,CH=V...]           levels of universe U (channels from 0) -> "ok"
//   expect U CH=V[,CH=V...] SECONDS Receive until every channel reads V
//                                   -> "match" or "mismatch U CH got X want V"
//   stats ADDRESS UNIVERSE          kdx33_UniverseNetStats of a card universe
//   ticks                           the refresh engine's tick count and errors
//   quit                            stops the control; the library unloads at exit
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kepdmx/basic_host_site.h"
#include "kepdmx/dmx.h"
#include "kepdmx/runtime.h"
#include "kepdmx33/kepdmx33.h"

namespace {

using Levels = std::vector<std::pair<int, int>>;  // channel, level

Levels ParseLevels(const std::string& text) {
  Levels levels;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto equals = item.find('=');
    levels.emplace_back(std::stoi(item.substr(0, equals)), std::stoi(item.substr(equals + 1)));
  }
  return levels;
}

std::string Expect(kepdmx::DMX& dmx, int universe, const Levels& levels, double seconds) {
  const auto u = static_cast<std::uint8_t>(universe);
  dmx.Receive(u, 0);  // the first call only enables receiving
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::string mismatch;
    for (const auto& [channel, level] : levels) {
      const int got = dmx.Receive(u, static_cast<std::int16_t>(channel));
      if (got != level && mismatch.empty()) {
        mismatch = "mismatch " + std::to_string(universe) + " " + std::to_string(channel) +
                   " got " + std::to_string(got) + " want " + std::to_string(level);
      }
    }
    if (mismatch.empty()) return "match";
    if (std::chrono::steady_clock::now() > limit) return mismatch;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Stats(int address, int universe) {
  // The library the control bound, already loaded.
  void* library = dlopen("libkepdmx33.so", RTLD_NOW | RTLD_NOLOAD);
  if (!library) return "error: libkepdmx33.so is not loaded";
  const auto stats =
      reinterpret_cast<decltype(&kdx33_UniverseNetStats)>(dlsym(library, "kdx33_UniverseNetStats"));
  const auto frames =
      reinterpret_cast<decltype(&kdx33_FrameCount)>(dlsym(library, "kdx33_FrameCount"));
  kdx33_NetStats s{};
  const bool found =
      stats && frames && stats(static_cast<std::int16_t>(address), universe, &s) == 1;
  const int cardFrames = found ? frames(static_cast<std::int16_t>(address), universe) : 0;
  dlclose(library);
  if (!found) return "error: no such card universe";
  std::ostringstream out;
  out << "card frames=" << cardFrames << " to=[" << s.destinations << "] frames=" << s.framesSent
      << " packets=" << s.packetsSent << " errors=" << s.sendErrors << " input=" << s.inputProtocol
      << ":" << s.inputUniverse << " received=" << s.packetsReceived
      << " dropped=" << s.packetsDropped << " malformed=" << s.packetsMalformed
      << " ignored=" << s.packetsIgnored << " sources=" << s.activeSources
      << " lost=" << s.sourceLost << " source=[" << s.source << "]";
  return out.str();
}

// Message boxes go to standard error, where the script shows them on failure.
class PeerSite final : public kepdmx::BasicHostSite {
 public:
  void MsgBox(std::string_view prompt, int, std::optional<std::string_view>) override {
    std::cerr << "message box: " << prompt << "\n";
  }
};

}  // namespace

int main() {
  PeerSite host;
  kepdmx::DMX dmx(kepdmx::DefaultRuntime(), host);
  dmx.UserControl_Initialize();
  dmx.UserControl_InitProperties();
  dmx.Autoinit();
  dmx.Enabled(kepdmx::kTrue);  // starts the refresh timer
  std::cout << "ready universes=" << int(dmx.UniversesAvailable()) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
      if (command == "send") {
        int universe = 0;
        std::string levels;
        in >> universe >> levels;
        for (const auto& [channel, level] : ParseLevels(levels)) {
          dmx.Send(static_cast<std::uint8_t>(universe), static_cast<std::int16_t>(channel),
                   static_cast<std::uint8_t>(level));
        }
        std::cout << "ok" << std::endl;
      } else if (command == "expect") {
        int universe = 0;
        std::string levels;
        double seconds = 5;
        in >> universe >> levels >> seconds;
        std::cout << Expect(dmx, universe, ParseLevels(levels), seconds) << std::endl;
      } else if (command == "stats") {
        int address = 0, universe = 0;
        in >> address >> universe;
        std::cout << Stats(address, universe) << std::endl;
      } else if (command == "ticks") {
        const kepdmx::TickStatistics s = kepdmx::DefaultRuntime().tickStatistics();
        std::cout << "ticks=" << s.ticks << " errors=" << s.errors
                  << " last error=" << s.lastErrorNumber << " busy=" << s.busyCardsSkipped
                  << std::endl;
      } else if (command == "quit") {
        break;
      } else {
        std::cout << "error: unknown command " << command << std::endl;
      }
    } catch (const std::exception& error) {
      std::cout << "error: " << error.what() << std::endl;
    }
  }
  dmx.UserControl_Terminate();  // the timer stops before the library unloads
  std::cout << "bye" << std::endl;
  return 0;
}
