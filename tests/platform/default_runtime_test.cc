#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kepdmx/basic_host_site.h"
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/runtime.h"

namespace kepdmx {
namespace {

using namespace std::chrono_literals;

TEST(DefaultRuntimeTest, TimerLeftRunningAtExitEndsCleanly) {
  // The process ends with the timer still ticking: the runtime goes first, then
  // the timer service, which stops and joins the thread before the driver goes.
  static std::atomic<int> ticks{0};
  TimerService& timer = DefaultRuntime().timer();
  ASSERT_NE(timer.StartPeriodic(1ms, [] { ++ticks; }), TimerHandle::kNone);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (ticks == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_GT(ticks, 0);
}

TEST(DefaultRuntimeTest, FindsTheDriverLibraryBesideTheControlLibrary) {
  if (!std::filesystem::exists(std::filesystem::path(KEPDMX_LIBRARY_DIR) / "libkepdmx33.so")) {
    GTEST_SKIP() << "the driver library is not built";
  }
  // Bound by name only: the control library's run path leads to it.
  EXPECT_NO_THROW(DefaultRuntime().driver().vbCardAdr(0));
}

TEST(DefaultRuntimeTest, TheSystemDirectoryIsTheDirectoryHoldingTheControlLibrary) {
  BasicHostSite site;
  DMX dmx(DefaultRuntime(), site);
  const std::string path = dmx.WinSysPath();
  ASSERT_GT(path.size(), 1u);
  EXPECT_EQ(path.front(), '/');
  ASSERT_EQ(path.back(), '/');
  EXPECT_NE(path[path.size() - 2], '/');
  EXPECT_TRUE(std::filesystem::equivalent(path, KEPDMX_LIBRARY_DIR)) << path;
}

TEST(DefaultRuntimeTest, TicksIntoTheDriverWhileTheProcessEndsAreSafe) {
  if (!std::filesystem::exists(std::filesystem::path(KEPDMX_LIBRARY_DIR) / "libkepdmx33.so")) {
    GTEST_SKIP() << "the driver library is not built";
  }
  // The driver library makes its state at its first call, here on the timer
  // thread, after the runtime: so it ends first at exit, while the timer still
  // ticks into the cards until the timer service goes.
  static std::atomic<int> ticks{0};
  TimerService& timer = DefaultRuntime().timer();
  ASSERT_NE(timer.StartPeriodic(1ms,
                                [] {
                                  CardDriver& driver = DefaultRuntime().driver();
                                  driver.vbWByte(256, 0x400, 7);
                                  driver.vbDMXResOff(256);
                                  driver.vbDMXReset(256);
                                  ++ticks;
                                }),
            TimerHandle::kNone);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (ticks < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_GE(ticks, 3);
}

}  // namespace
}  // namespace kepdmx
