// dmxhost at a terminal: the real program on a pseudo-terminal, typed at as a
// user types. Between events it blocks without a time limit, so each case also
// shows that what should wake it does: keys, lines typed while the control or
// a wait holds the host, Ctrl-C, Ctrl-D and a stop signal.
#include <cctype>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/dmxhost_child.h"
#include "support/case_name.h"

namespace {

using dmxhost_test::Child;
using dmxhost_test::In;
using dmxhost_test::Scratch;
using ::testing::HasSubstr;
using ::testing::Not;

// Keys to type (or, where signal is set, that signal to send instead), then
// output to wait for before the next step (null: none). Output to wait for
// differs from what is typed, which the terminal echoes.
struct Step {
  const char* keys;
  const char* shows;
  int signal = 0;
};

struct TerminalCase {
  const char* what;
  bool noCards;  // a driver configuration without cards
  std::vector<Step> steps;
  int signal;            // sent after the steps; 0: none
  int status;            // the exit status
  const char* notShown;  // not in the output, or null
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.what;
}

class DmxhostTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(DmxhostTerminalTest, Session) {
  const TerminalCase& c = GetParam();
  Scratch scratch;
  dmxhost_test::Env env;
  if (c.noCards) env.emplace_back("KEPDMX33_CONFIG", scratch.Write("none.toml", ""));
  Child child({}, env, /*atTerminal=*/true);
  ASSERT_TRUE(child.ReadUntil("DMX1> ", In(std::chrono::seconds(20)))) << child.output();
  for (const Step& step : c.steps) {
    if (step.signal != 0) {
      ASSERT_EQ(kill(child.pid(), step.signal), 0);
    } else {
      ASSERT_TRUE(child.Write(step.keys));
    }
    if (step.shows == nullptr) continue;
    ASSERT_TRUE(child.ReadUntil(step.shows, In(std::chrono::seconds(20))))
        << "typed " << ::testing::PrintToString(step.keys) << ", no "
        << ::testing::PrintToString(step.shows) << " in:\n"
        << child.output();
  }
  if (c.signal != 0) kill(child.pid(), c.signal);
  const auto r = child.Finish(In(std::chrono::seconds(20)));
  EXPECT_EQ(r.status, c.status) << r.output;
  if (c.notShown != nullptr) {
    EXPECT_THAT(r.output, Not(HasSubstr(c.notShown)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DmxhostTerminalTest,
    ::testing::Values(
        // Well before the 60 s are up: quit ends the wait and dmxhost.
        TerminalCase{"lines typed during a wait run at once",
                     false,
                     {{"wait 60\r", nullptr}, {"Channels\r", "512\r\n"}, {"quit\r", nullptr}},
                     0,
                     0,
                     nullptr},
        // The control holds the host for three seconds while the window shows;
        // ok closes it meanwhile, not after the control's own close.
        TerminalCase{"ok closes the info window while it waits to close",
                     false,
                     {{"Autoinit\r", "(focus)"}, {"ok\r", " closed)"}, {"\x04", nullptr}},
                     0,
                     0,
                     "no window is shown"},
        TerminalCase{"a message box waits for Enter",
                     true,
                     // One box from the card search, one from Autoinit.
                     {{"Autoinit\r", "[Enter: OK] "},
                      {"\r", "+-- KEPDMX V"},
                      {"\r", nullptr},
                      {"list\r", "* DMX1  run mode"},
                      {"\x04", nullptr}},
                     0,
                     0,
                     nullptr},
        // Ctrl-C reaches dmxhost as SIGINT, sent here straight: the terminal
        // that turns the key into the signal also discards its pending output
        // as it does, which could take dmxhost's "^C" with it.
        TerminalCase{"Ctrl-C drops the line being typed",
                     false,
                     {{"Chann", "Chann"}, {"", "^C", SIGINT}, {"list\r", "* DMX1  run mode"}},
                     SIGTERM,
                     128 + SIGTERM,
                     "unknown command"},
        // Jobs run at the prompt between the lines typed: the recording
        // ends by itself and says so, the fade has ended by then.
        TerminalCase{"jobs run while the prompt waits",
                     false,
                     {{"Autoinit\r", "(focus)"},
                      {"ok\r", " closed)"},
                      {"fade 0 1@255 in 0.3\r", "[1] fade"},
                      {"record /dev/null 0 for 0.5\r", "recorded "},
                      {"jobs\r", "no jobs"},
                      {"\x04", nullptr}},
                     0,
                     0,
                     nullptr},
        TerminalCase{
            "a stop signal ends it at the prompt", false, {}, SIGHUP, 128 + SIGHUP, nullptr}),
    kepdmx::test::CaseName());

}  // namespace
