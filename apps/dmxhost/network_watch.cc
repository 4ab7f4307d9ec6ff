/*
 * Turns changes in the driver library's network state into report lines. LookAtNetwork collects
 * each card universe that has destinations or an input protocol. NetworkWatch::Step compares each
 * one with what the previous look found for the same card address and card universe, and NetEvents
 * turns the differences into warning or information events. StartNetworkWatch starts the activity
 * only when a first look finds such a universe without a library error; each event goes to the
 * terminal and to the log.
 */
#include "network_watch.h"

#include <memory>

#include "console_host.h"
#include "kepdmx/error.h"

namespace dmxhost {
namespace {

std::string OutputName(const NetUniverse& u) {
  return "universe " + std::to_string(u.number) + " (card " + std::to_string(u.address) + "/" +
         std::to_string(u.cardUniverse) + ")";
}

std::string InputName(const NetUniverse& u) {
  const bool e131 = u.net.inputProtocol == "E1.31";
  return "input universe " + std::to_string(u.number) + " (" +
         (e131 ? "E1.31 universe " : "Art-Net port-address ") +
         std::to_string(u.net.inputUniverse) + ")";
}

}  // namespace

std::vector<NetEvent> NetEvents(const NetUniverse& before, const NetUniverse& now) {
  std::vector<NetEvent> events;
  const NetView& was = before.net;
  const NetView& is = now.net;

  // A refusal is reported again when its destination or error text changes, not only when refusals
  // begin, so a new cause while still refusing gets its own line.
  if (is.refusing > 0 && (was.refusing == 0 || was.refusedDestination != is.refusedDestination ||
                          was.refusalError != is.refusalError)) {
    events.push_back({LogLevel::kWarning, OutputName(now) + ": " + is.refusedDestination +
                                              " refused: " + is.refusalError});
  } else if (is.refusing == 0 && was.refusing > 0) {
    events.push_back(
        {LogLevel::kInfo, OutputName(now) + ": " + was.refusedDestination + " accepted again"});
  }

  // Source and synchronization events apply only to universes that receive, marked by a non-empty
  // input protocol.
  if (!is.inputProtocol.empty()) {
    if (is.sourceLost && !was.sourceLost) {
      events.push_back({LogLevel::kWarning, InputName(now) + ": source lost"});
    } else if (!is.sourceLost && was.sourceLost) {
      events.push_back({LogLevel::kInfo, InputName(now) + ": source \"" + is.source + "\" back"});
    }
    // Synchronization lost while the source names the same sync universe, or back.
    const bool sameSync =
        is.inputSyncUniverse != 0 && is.inputSyncUniverse == was.inputSyncUniverse;
    if (sameSync && was.inputSynchronized && !is.inputSynchronized) {
      events.push_back({LogLevel::kWarning, InputName(now) + ": " + SyncState(is)});
    } else if (sameSync && !was.inputSynchronized && is.inputSynchronized) {
      events.push_back({LogLevel::kInfo, InputName(now) + ": " + SyncState(is) + " again"});
    }
  }

  // As with refusals, a conflict seen from a different address gets a fresh warning.
  if (is.ownCidConflict && (!was.ownCidConflict || was.ownCidSource != is.ownCidSource)) {
    events.push_back({LogLevel::kWarning, OutputName(now) + ": another source at " +
                                              is.ownCidSource + " sends E1.31 universe " +
                                              std::to_string(is.e131Universe) + " with our CID"});
  } else if (!is.ownCidConflict && was.ownCidConflict) {
    events.push_back({LogLevel::kInfo, OutputName(now) + ": the other source with our CID (" +
                                           was.ownCidSource + ") went quiet"});
  }
  return events;
}

std::vector<NetUniverse> LookAtNetwork(DriverInspection& driver) {
  std::vector<NetUniverse> found;
  // The number advances for every universe of each card found, including universes that are
  // skipped for having no network use. It therefore follows the control's numbering, not the
  // position in found.
  int number = 0;
  const int cards = driver.CardCount();
  for (int i = 0; i < cards; ++i) {
    const auto card = driver.Card(i);
    if (!card) continue;
    for (int u = 0; u < card->universes; ++u, ++number) {
      auto net = driver.Net(card->address, u);
      if (!net || (net->destinations.empty() && net->inputProtocol.empty())) continue;
      found.push_back({number, card->address, u, std::move(*net)});
    }
  }
  return found;
}

std::optional<double> NetworkWatch::Step(double now) {
  for (NetUniverse& universe : look_()) {
    // operator[] creates an empty NetUniverse the first time a card universe is seen, so the first
    // look is compared against a view with nothing in it.
    NetUniverse& seen = seen_[{universe.address, universe.cardUniverse}];
    for (const NetEvent& event : NetEvents(seen, universe)) tell_(event);
    seen = std::move(universe);
  }
  return now + kNetworkWatchEvery;
}

void StartNetworkWatch(ConsoleHost& host) {
  auto driver = std::make_shared<DriverInspection>();
  try {
    // When the first look finds nothing or throws a library error, no activity is started.
    if (LookAtNetwork(*driver).empty()) return;
  } catch (const kepdmx::Error&) {
    return;
  }
  Terminal& terminal = host.terminal();
  host.activities().Start(
      std::make_unique<NetworkWatch>([driver] { return LookAtNetwork(*driver); },
                                     [&terminal](const NetEvent& event) {
                                       // The line itself is the report; the log
                                       // keeps a timestamped record when asked,
                                       // without showing it twice by default.
                                       terminal.Out(event.line + "\n");
                                       Log(LogLevel::kInfo, event.line);
                                     }),
      host.Clock());
}

}  // namespace dmxhost
