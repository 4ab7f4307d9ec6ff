// What happens on the network, told as it happens: dmxhost looks at the
// driver library's network figures every kNetworkWatchEvery seconds, on the
// host's thread, and prints a line on the terminal (and logs it) for each
// change since it last looked:
//   universe 0 (card 256/0): E1.31 to 10.0.0.5:5568 refused: Connection refused
//   universe 0 (card 256/0): E1.31 to 10.0.0.5:5568 accepted again
//   input universe 3 (E1.31 universe 7): source lost
//   input universe 3 (E1.31 universe 7): source "desk (10.0.0.7)" back
//   universe 0 (card 256/0): another source at 10.0.0.9:5568 sends E1.31 universe 7 with our CID
//   universe 0 (card 256/0): the other source with our CID (10.0.0.9:5568) went quiet
// A universe is numbered as the control numbers it once it has found every
// card: card universes in ascending card addresses, a dual card's two in turn.
// Each line is also logged at info level (--log-level info), with its time.
// An event's level says how serious it is: refusals, lost sources and our CID
// from others are warnings, their ends information.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "activity.h"
#include "frame_view.h"
#include "log.h"

namespace dmxhost {

class ConsoleHost;

inline constexpr double kNetworkWatchEvery = 0.25;

// One card universe that meets the network, as one look found it.
struct NetUniverse {
  int number = 0;  // the control's universe number
  std::int16_t address = 0;
  int cardUniverse = 0;
  NetView net;
};

struct NetEvent {
  LogLevel level = LogLevel::kInfo;
  std::string line;  // without its line end
};

// The events between two looks at one universe; before is what the last look
// found (a NetView with nothing in it for the first).
std::vector<NetEvent> NetEvents(const NetUniverse& before, const NetUniverse& now);

// Every card universe of the driver library that sends or receives on the
// network.
std::vector<NetUniverse> LookAtNetwork(DriverInspection& driver);

class NetworkWatch final : public Activity {
 public:
  using Look = std::function<std::vector<NetUniverse>()>;
  using Tell = std::function<void(const NetEvent&)>;
  NetworkWatch(Look look, Tell tell) : look_(std::move(look)), tell_(std::move(tell)) {}

  std::string Describe() const override {
    return "network watch: refusals, lost sources, our CID from others";
  }
  std::optional<double> Step(double now) override;

 private:
  Look look_;
  Tell tell_;
  std::map<std::pair<std::int16_t, int>, NetUniverse> seen_;
};

// Starts the watch on the host when the driver library sends or receives on
// the network; its lines go to the terminal and the log. A library that cannot
// be loaded leaves it off (the control reports that library itself).
void StartNetworkWatch(ConsoleHost& host);

}  // namespace dmxhost
