/*
 * Checks that ParseTimerSpin accepts only bare whole microseconds from 0 to 100000, refusing
 * signs, spaces, units, fractions, empty text and overflowing digits. It also checks that
 * TimerSpinFromEnvironment reads kTimerSpinVariable and keeps kDefaultTimerSpin when the variable
 * is unset, empty or unparsable, warning on stderr only in the last case and without echoing the
 * value.
 */
#include "platform/timer_spin_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

namespace kepdmx {
namespace {

using namespace std::chrono_literals;

TEST(TimerSpinSettingTest, ParsesWholeMicrosecondsWithinRange) {
  const struct {
    const char* text;
    std::optional<std::chrono::microseconds> spin;
  } cases[] = {
      {"0", 0us},
      {"250", 250us},
      {"100000", 100000us},
      {"100001", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5us", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text must give nullopt, not zero, so "0" and "" land on different sides.
    EXPECT_EQ(ParseTimerSpin(c.text), c.spin);
  }
}

// The variable as the process sees it: unset and empty keep the default, a
// value that does not parse keeps it too and says so.
TEST(TimerSpinSettingTest, ReadsTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    std::chrono::microseconds spin;
    bool warns;
  } cases[] = {
      {nullptr, kDefaultTimerSpin, false},
      {"", kDefaultTimerSpin, false},
      {"0", 0us, false},
      {"700", 700us, false},
      {"fast", kDefaultTimerSpin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      ASSERT_EQ(setenv(kTimerSpinVariable, c.value, 1), 0);
    } else {
      ASSERT_EQ(unsetenv(kTimerSpinVariable), 0);
    }
    // Capture wraps each call on its own, so a case sees only its own warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TimerSpinFromEnvironment(), c.spin);
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.warns) {
      EXPECT_NE(said.find(kTimerSpinVariable), std::string::npos) << said;
      EXPECT_EQ(said.find(c.value), std::string::npos) << "echoes the value: " << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
  // Later tests in the process then see the variable unset.
  unsetenv(kTimerSpinVariable);
}

}  // namespace
}  // namespace kepdmx
