// dmxhost at a terminal: the real program on a pseudo-terminal, typed at as a
// user types. Between events it blocks without a time limit, so each case also
// shows that what should wake it does: keys, lines typed while the control or
// a wait holds the host, Ctrl-C, Ctrl-D and a stop signal.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <ostream>
#include <sstream>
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

#if defined(__SANITIZE_THREAD__)
#define DMXHOST_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DMXHOST_TEST_THREAD_SANITIZER 1
#endif
#endif

#if defined(DMXHOST_TEST_THREAD_SANITIZER)
// Whether the child has ended within wait, leaving it to be reaped by Finish.
bool HasEnded(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    usleep(10000);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}
#endif

class DmxhostTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(DmxhostTerminalTest, Session) {
  const TerminalCase& c = GetParam();
  Scratch scratch;
  // The history file goes into the scratch directory, not the user's.
  dmxhost_test::Env env{{"XDG_STATE_HOME", scratch.dir()}};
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
  if (c.signal != 0) {
    kill(child.pid(), c.signal);
#if defined(DMXHOST_TEST_THREAD_SANITIZER)
    // ThreadSanitizer runs a signal's handler only at the next intercepted
    // call of the thread the signal landed on; a worker thread that ends
    // before it takes the signal along. Under it the signal is sent again
    // until the child has ended (without ThreadSanitizer once is enough).
    for (int i = 0; i < 20 && !HasEnded(child.pid(), std::chrono::milliseconds(500)); ++i) {
      kill(child.pid(), c.signal);
    }
#endif
  }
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
                     "dmxhost> "},  // no prompt after quit, as the instance unloads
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
            "a stop signal ends it at the prompt", false, {}, SIGHUP, 128 + SIGHUP, nullptr},
        // Without the Tab "DMX1.Chan" is no member.
        TerminalCase{"Tab completes an instance's member",
                     false,
                     {{"DMX1.Chan\t\r", "512\r\n"}, {"\x04", nullptr}},
                     0,
                     0,
                     "unknown command"}),
    kepdmx::test::CaseName());

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DmxhostTerminalHistoryTest, LinesOfTheRunBeforeComeBackWithTheUpArrow) {
  Scratch scratch;
  const dmxhost_test::Env env{{"XDG_STATE_HOME", scratch.dir()}};
  {
    Child child({}, env, /*atTerminal=*/true);
    ASSERT_TRUE(child.ReadUntil("DMX1> ", In(std::chrono::seconds(20)))) << child.output();
    ASSERT_TRUE(child.Write("Channels\r"));
    ASSERT_TRUE(child.ReadUntil("512\r\n", In(std::chrono::seconds(20)))) << child.output();
    ASSERT_TRUE(child.Write("\x04"));
    EXPECT_EQ(child.Finish(In(std::chrono::seconds(20))).status, 0) << child.output();
  }
  EXPECT_EQ(Slurp(scratch.dir() + "/kepdmx/dmxhost_history"), "Channels\n");

  Child child({}, env, /*atTerminal=*/true);
  ASSERT_TRUE(child.ReadUntil("DMX1> ", In(std::chrono::seconds(20)))) << child.output();
  ASSERT_TRUE(child.Write("\x1b[A\r"));  // up, Enter
  EXPECT_TRUE(child.ReadUntil("512\r\n", In(std::chrono::seconds(20)))) << child.output();
  ASSERT_TRUE(child.Write("\x04"));
  EXPECT_EQ(child.Finish(In(std::chrono::seconds(20))).status, 0) << child.output();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A terminal that moves its cursor (TERM=xterm), as people's terminals do.
const dmxhost_test::Env kScreen = {{"TERM", "xterm"}, {"NO_COLOR", ""}};

class DmxhostScreenTest : public ::testing::Test {
 protected:
  // Types keys, then waits for shows to appear in the output after them.
  void Type(Child& child, const std::string& keys, const std::string& shows) {
    const std::size_t from = child.output().size();
    ASSERT_TRUE(child.Write(keys));
    ASSERT_TRUE(child.ReadUntil(shows, In(std::chrono::seconds(20)), from))
        << "typed " << ::testing::PrintToString(keys) << ", no " << ::testing::PrintToString(shows)
        << " in:\n"
        << child.output();
  }
};

// The info window is printed once and then changed in place: the cursor goes
// up over it and only the lines that changed are written again, the busy
// pointer showing in the prompt instead of on lines of its own between them.
TEST_F(DmxhostScreenTest, InfoWindowIsRedrawnInPlace) {
  Child child({}, kScreen, /*atTerminal=*/true);
  ASSERT_TRUE(child.ReadUntil("DMX1> ", In(std::chrono::seconds(20)))) << child.output();
  Type(child, "Autoinit\r", "(focus)");
  Type(child, "ok\r", " closed)");
  Type(child, "quit\r", "");
  const auto r = child.Finish(In(std::chrono::seconds(20)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::ContainsRegex("\x1b\\[1[0-9]A"));
  EXPECT_EQ(Count(r.output, "Tandeko, Berlin"), 1u) << r.output;
  // Universes 0 and 1 are on the dual card: each status line written once.
  EXPECT_EQ(Count(r.output, "KEP 7310D2/ 16MHz    Adr.:  256      OK"), 2u) << r.output;
  EXPECT_EQ(Count(r.output, "KEP 7310A / 12MHz    Adr.:  288      OK"), 1u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("(busy) DMX1> "));
  EXPECT_THAT(r.output, Not(HasSubstr("(pointer:")));
}

// The monitor takes the screen over (the alternate screen), redraws in place
// until a key, which it takes, or Ctrl-C, and gives the prompt back with the
// keys typed after the one that ended it.
TEST_F(DmxhostScreenTest, MonitorRunsUntilAKeyOrCtrlC) {
  Child child({}, kScreen, /*atTerminal=*/true);
  ASSERT_TRUE(child.ReadUntil("DMX1> ", In(std::chrono::seconds(20)))) << child.output();
  Type(child, "Autoinit\r", "(focus)");
  Type(child, "ok\r", " closed)");
  Type(child, "Enabled = True\r", "DMX1> ");  // a new control's refresh starts
  Type(child, "Send 0 10 255\r", "255\r\n");
  Type(child, "monitor 0\r", "\x1b[?1049h");
  // The frame rate needs half a second of redraws.
  ASSERT_TRUE(child.ReadUntil("frames/s", In(std::chrono::seconds(20)))) << child.output();
  EXPECT_THAT(child.output(), HasSubstr("\x1b[1muniverse 0 out\x1b[0m: card 256/0, frame "));
  EXPECT_THAT(child.output(), HasSubstr("   1:   .   .   .   .   .   .   .   .   .   . "
                                        "\x1b[32m255\x1b[0m   ."));
  EXPECT_THAT(child.output(), HasSubstr("slot 1 = channel 0"));
  // x ends it and is taken; what is typed after it goes to the prompt.
  Type(child, "xlist\r", "* DMX1  run mode");
  Type(child, "levels --follow 2\r", "universe 2 out");
  const std::size_t before = child.output().size();
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  ASSERT_TRUE(child.ReadUntil("\x1b[?1049l", In(std::chrono::seconds(20)), before))
      << child.output();
  Type(child, "list\r", "* DMX1  run mode");
  Type(child, "quit\r", "");
  const auto r = child.Finish(In(std::chrono::seconds(20)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Count(r.output, "\x1b[?1049l"), 2u);
  EXPECT_THAT(r.output, Not(HasSubstr("unknown command")));
}

// NO_COLOR set and not empty turns colours off (no-color.org); empty, it does not.
TEST_F(DmxhostScreenTest, NoColorTurnsColoursOff) {
  for (const char* noColor : {"", "1"}) {
    Child child({}, {{"TERM", "xterm"}, {"NO_COLOR", noColor}}, /*atTerminal=*/true);
    ASSERT_TRUE(child.ReadUntil("DMX1> ", In(std::chrono::seconds(20)))) << child.output();
    Type(child, "quit\r", "");
    const auto r = child.Finish(In(std::chrono::seconds(20)));
    EXPECT_THAT(r.output, HasSubstr("DMX1: face ")) << r.output;
    if (*noColor == '\0') {
      EXPECT_THAT(r.output, HasSubstr("face \x1b[30;4")) << "NO_COLOR empty";
    } else {
      EXPECT_THAT(r.output, Not(HasSubstr("\x1b[30;4"))) << "NO_COLOR=1";
    }
  }
}

}  // namespace
