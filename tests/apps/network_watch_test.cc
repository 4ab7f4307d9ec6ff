// The network watch's lines: one per change between two looks, none while
// nothing changes.
#include "network_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace dmxhost {
namespace {

using ::testing::ElementsAre;

// Universe 2 on card 288/0, sending to one E1.31 destination. set runs after these defaults, so
// the before and after of a case share one base and differ only where set changes them.
NetUniverse Output(const std::function<void(NetView&)>& set = {}) {
  NetUniverse u{2, 288, 0, {}};
  u.net.destinations = "E1.31 7 -> 10.0.0.5:5568";
  u.net.e131Universe = 7;
  if (set) set(u.net);
  return u;
}

// Universe 3 on card 256/1, an E1.31 input on universe 9. It shows in the lines as "input universe
// 3 (E1.31 universe 9)".
NetUniverse Input(const std::function<void(NetView&)>& set = {}) {
  NetUniverse u{3, 256, 1, {}};
  u.net.inputProtocol = "E1.31";
  u.net.inputUniverse = 9;
  if (set) set(u.net);
  return u;
}

// One destination refusing, with its error text and a count of 3 refusals.
void Refused(NetView& net) {
  net.refusing = 1;
  net.refusedDestination = "E1.31 to 10.0.0.5:5568";
  net.refusalError = "Connection refused";
  net.refusals = 3;
}

// Packets with our own CID seen from another source's address.
void Conflict(NetView& net) {
  net.ownCidConflict = true;
  net.ownCidSource = "10.0.0.9:5568";
  net.ownCidPackets = 1;
}

// The input is synchronized by sync universe 7000.
void Synchronized(NetView& net) {
  net.inputSyncUniverse = 7000;
  net.inputSynchronized = true;
}

// lines holds the expected events in order, each prefixed with its level name.
struct EventCase {
  const char* what;
  NetUniverse before;
  NetUniverse now;
  std::vector<std::string> lines;  // "warning: ..." or "info: ..."
};

void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.what;
}

class NetEventsTest : public ::testing::TestWithParam<EventCase> {};

// NetEvents compares two looks at the same universe. Each event is turned into "level: line" so
// the cases can compare plain strings.
TEST_P(NetEventsTest, TellsWhatChanged) {
  const EventCase& c = GetParam();
  std::vector<std::string> lines;
  for (const NetEvent& event : NetEvents(c.before, c.now)) {
    lines.push_back(std::string(LogLevelName(event.level)) + ": " + event.line);
  }
  EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetEventsTest,
    ::testing::Values(
        EventCase{"nothing changed", Output(Refused), Output(Refused), {}},
        EventCase{"a destination refuses",
                  Output(),
                  Output(Refused),
                  {"warning: universe 2 (card 288/0): E1.31 to 10.0.0.5:5568 refused: Connection "
                   "refused"}},
        EventCase{"more refusals of the same are no news",
                  Output(Refused),
                  Output([](NetView& n) {
                    Refused(n);
                    // Only the count grows, which the expected empty list shows gives no event.
                    n.refusals = 40;
                  }),
                  {}},
        EventCase{"another reason is",
                  Output(Refused),
                  Output([](NetView& n) {
                    Refused(n);
                    // A new error text for the same destination is a fresh warning.
                    n.refusalError = "Network is unreachable";
                  }),
                  {"warning: universe 2 (card 288/0): E1.31 to 10.0.0.5:5568 refused: Network is "
                   "unreachable"}},
        EventCase{"accepted again",
                  Output(Refused),
                  Output([](NetView& n) {
                    Refused(n);
                    // refusing back to 0 gives an info line with the destination that refused
                    // before.
                    n.refusing = 0;
                  }),
                  {"info: universe 2 (card 288/0): E1.31 to 10.0.0.5:5568 accepted again"}},
        EventCase{"a source is lost",
                  Input(),
                  Input([](NetView& n) { n.sourceLost = true; }),
                  {"warning: input universe 3 (E1.31 universe 9): source lost"}},
        EventCase{"a source is back",
                  Input([](NetView& n) { n.sourceLost = true; }),
                  Input([](NetView& n) {
                    // sourceLost is false again and one source is active. The line quotes that
                    // source's name.
                    n.activeSources = 1;
                    n.source = "desk (10.0.0.7)";
                  }),
                  {"info: input universe 3 (E1.31 universe 9): source \"desk (10.0.0.7)\" back"}},
        EventCase{"an Art-Net input",
                  Input([](NetView& n) { n.inputProtocol = "Art-Net"; }),
                  Input([](NetView& n) {
                    // Art-Net inputs name a port-address where E1.31 inputs name a universe.
                    n.inputProtocol = "Art-Net";
                    n.sourceLost = true;
                  }),
                  {"warning: input universe 3 (Art-Net port-address 9): source lost"}},
        EventCase{"synchronization is lost",
                  Input(Synchronized),
                  Input([](NetView& n) {
                    Synchronized(n);
                    n.inputSynchronized = false;
                    // The fallback count is part of the warning: 1 gives "(1 fallback)".
                    n.inputSyncFallbacks = 1;
                  }),
                  {"warning: input universe 3 (E1.31 universe 9): sync 7000 lost, levels applied "
                   "at once (1 fallback)"}},
        EventCase{"synchronization is back",
                  Input([](NetView& n) {
                    Synchronized(n);
                    n.inputSynchronized = false;
                    // From held back to synchronized gives an info line naming sync universe 7000.
                    n.inputSyncHeld = true;
                  }),
                  Input(Synchronized),
                  {"info: input universe 3 (E1.31 universe 9): synchronized by 7000 again"}},
        EventCase{"a source that starts naming a sync universe is no news",
                  Input(),
                  Input(Synchronized),
                  {}},
        EventCase{"our CID from another source",
                  Output(),
                  Output(Conflict),
                  {"warning: universe 2 (card 288/0): another source at 10.0.0.9:5568 sends E1.31 "
                   "universe 7 with our CID"}},
        EventCase{"from yet another",
                  Output(Conflict),
                  Output([](NetView& n) {
                    Conflict(n);
                    // Same conflict from a different address: a new warning with the new address.
                    n.ownCidSource = "10.0.0.10:5568";
                  }),
                  {"warning: universe 2 (card 288/0): another source at 10.0.0.10:5568 sends "
                   "E1.31 universe 7 with our CID"}},
        EventCase{"it went quiet",
                  Output(Conflict),
                  Output([](NetView& n) {
                    Conflict(n);
                    // The info line names the address from the look before, since the new look no
                    // longer has a conflict.
                    n.ownCidConflict = false;
                  }),
                  {"info: universe 2 (card 288/0): the other source with our CID (10.0.0.9:5568) "
                   "went quiet"}},
        EventCase{"two things at once",
                  Output(),
                  Output([](NetView& n) {
                    Refused(n);
                    // Two changes in one look give two lines, the refusal before the conflict.
                    Conflict(n);
                  }),
                  {"warning: universe 2 (card 288/0): E1.31 to 10.0.0.5:5568 refused: Connection "
                   "refused",
                   "warning: universe 2 (card 288/0): another source at 10.0.0.9:5568 sends E1.31 "
                   "universe 7 with our CID"}}),
    kepdmx::test::CaseName());

// Each look is compared with the one before for the same card universe: a
// state that lasts is told once, and told again when it ends.
TEST(NetworkWatchTest, TellsEachChangeOnce) {
  // Five looks in turn. The fourth repeats the third, and the fifth clears the refusal while the
  // loss lasts.
  std::vector<std::vector<NetUniverse>> looks = {
      {Output(), Input()},
      {Output(Refused), Input()},
      {Output(Refused), Input([](NetView& n) { n.sourceLost = true; })},
      {Output(Refused), Input([](NetView& n) { n.sourceLost = true; })},
      {Output(), Input([](NetView& n) { n.sourceLost = true; })},
  };
  // The source hands out looks in order. looks.at throws if Step asked for more looks than there
  // are.
  std::size_t next = 0;
  std::vector<std::string> told;
  // told keeps only the line text, without the level name.
  NetworkWatch watch([&] { return looks.at(next++); },
                     [&](const NetEvent& event) { told.push_back(event.line); });
  // Each Step(due) is expected to return the next due time, kNetworkWatchEvery later: 10, then 10
  // + kNetworkWatchEvery, and so on.
  double due = 10;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    const std::optional<double> step = watch.Step(due);
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(*step, due + kNetworkWatchEvery);
    due = *step;
  }
  // Three lines for five looks: the first look tells nothing, the repeat tells nothing, and the
  // lasting loss is not told again when the refusal ends.
  EXPECT_THAT(told,
              ElementsAre("universe 2 (card 288/0): E1.31 to 10.0.0.5:5568 refused: Connection "
                          "refused",
                          "input universe 3 (E1.31 universe 9): source lost",
                          "universe 2 (card 288/0): E1.31 to 10.0.0.5:5568 accepted again"));
}

}  // namespace
}  // namespace dmxhost
