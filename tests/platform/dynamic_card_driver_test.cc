/*
 * Tests DynamicCardDriver, which loads a card driver library by name and forwards the card calls
 * to its entry points, turning failures into Error with a number. A missing library fails every
 * call, and fails it again on a second try. A missing entry point fails only that function.
 * Numbers the library reports are raised once, with the failing call. The block calls use the
 * library's own entries where it exports them and fall back to per-byte calls where it does not.
 * Two threads making their first calls together must each reach the right function.
 */
#include "platform/dynamic_card_driver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kepdmx/error.h"

namespace kepdmx {
namespace {

constexpr std::int16_t kFailingAddress = 0x7FFF;  // see test_driver_library.cc
const std::string kTestDriver = KEPDMX_TEST_DRIVER;

// Returns the Error the call threw, or nullopt if it returned normally; exceptions of other types
// pass through to the test.
std::optional<Error> Caught(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

struct DriverCall {
  const char* function;
  std::function<void(CardDriver&)> call;
};

// One entry per forwarded driver function, with valid arguments, so a test can drive each of them
// by its exported name.
const std::vector<DriverCall> kAllCalls = {
    {"vbCardAdr", [](CardDriver& d) { d.vbCardAdr(0); }},
    {"vbRByte", [](CardDriver& d) { d.vbRByte(256, 0x400); }},
    {"vbWByte", [](CardDriver& d) { d.vbWByte(256, 0x400, 1); }},
    {"vbDMXStop", [](CardDriver& d) { d.vbDMXStop(256); }},
    {"vbDMXStart", [](CardDriver& d) { d.vbDMXStart(256); }},
    {"vbDMXReset", [](CardDriver& d) { d.vbDMXReset(256); }},
    {"vbDMXResOff", [](CardDriver& d) { d.vbDMXResOff(256); }},
};

TEST(DynamicCardDriverTest, MissingLibraryFailsEveryCallWithFileNotFound) {
  DynamicCardDriver driver("libkepdmx_no_such_driver.so");
  for (const auto& [function, call] : kAllCalls) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(std::string(function) + " attempt " + std::to_string(attempt));
      const auto error = Caught([&, &call = call] { call(driver); });
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->number(), errc::kFileNotFound);
      EXPECT_STREQ(error->what(), "File not found: libkepdmx_no_such_driver.so");
    }
  }
}

TEST(DynamicCardDriverTest, MissingEntryPointFailsThatFunctionOnly) {
  DynamicCardDriver driver(kTestDriver);
  for (const auto& [function, call] : kAllCalls) {
    const std::string name = function;
    // The test library lacks only these three entry points; the other four must still work.
    if (name != "vbDMXStop" && name != "vbDMXReset" && name != "vbDMXResOff") continue;
    SCOPED_TRACE(name);
    const auto error = Caught([&, &call = call] { call(driver); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->number(), errc::kEntryPointNotFound);
    EXPECT_EQ(std::string(error->what()), "Entry point not found: " + name + " in " + kTestDriver);
  }
  // A function that failed to bind leaves the driver usable for the functions that did bind.
  EXPECT_EQ(driver.vbCardAdr(0), 1000);
}

TEST(DynamicCardDriverTest, PresentFunctionsPassArgumentsAndResults) {
  DynamicCardDriver driver(kTestDriver);
  EXPECT_EQ(driver.vbCardAdr(0), 1000);
  // vbCardAdr returns 1000 plus its argument, so -5 gives 995; the argument reaches the library
  // unchanged, sign included.
  EXPECT_EQ(driver.vbCardAdr(-5), 995);
  EXPECT_EQ(driver.vbWByte(256, 0x400, -2), 1);
  EXPECT_EQ(driver.vbRByte(288, 0x400), -2);
  // 300 and -2 come back intact, so values are passed as full 16-bit integers, not bytes.
  EXPECT_EQ(driver.vbWByte(256, 0x401, 300), 1);
  EXPECT_EQ(driver.vbRByte(256, 0x401), 300);
  EXPECT_EQ(driver.vbDMXStart(-32768), -32768);
}

TEST(DynamicCardDriverTest, ErrorChannelRaisesTheReportedNumberOnce) {
  struct Case {
    const char* library;
    std::optional<int> raised;
  };
  const Case cases[] = {
      {KEPDMX_TEST_DRIVER, 57},
      {KEPDMX_TEST_DRIVER_WITHOUT_ERRORS, std::nullopt},  // no channel: nothing to report
  };
  for (const auto& [library, raised] : cases) {
    SCOPED_TRACE(library);
    DynamicCardDriver driver(library);
    // At this address the test library fails the write and reports the value written, 57, as its
    // error number.
    const auto error = Caught([&] { driver.vbWByte(kFailingAddress, 0, 57); });
    ASSERT_EQ(error.has_value(), raised.has_value());
    if (raised) {
      EXPECT_EQ(error->number(), *raised);
      EXPECT_STREQ(error->what(), "Driver error 57");
    }
    // Taken with the failing call: the next call succeeds.
    EXPECT_EQ(driver.vbCardAdr(0), 1000);
  }
}

// The fast paths through a library that exports them (one call per block) and
// one that does not (the per-byte calls): the same bytes and results either way.
TEST(DynamicCardDriverTest, FastPathsUseTheLibrarysEntriesWhereItHasThem) {
  struct Case {
    const char* library;
    bool exportsFastPaths;
  };
  const Case cases[] = {{KEPDMX_TEST_DRIVER, true}, {KEPDMX_TEST_DRIVER_WITHOUT_ERRORS, false}};
  for (const auto& [library, exportsFastPaths] : cases) {
    SCOPED_TRACE(library);
    DynamicCardDriver driver(library);
    const CardByte written[] = {{0x10, 7}, {0x11, 300}, {0x12, 9}};
    driver.BeginTick();
    driver.WriteBytes(256, written);
    driver.EndTick();
    EXPECT_EQ(driver.vbRByte(256, 0x12), 9);

    // A value outside 0..255 ends the read after it.
    CardByte read[] = {{0x10, -1}, {0x11, -1}, {0x12, -1}};
    // Reading stops after the first value outside 0..255: 7 is read, 300 is read and ends the
    // read, so the count is 2 and the third entry keeps its -1.
    EXPECT_EQ(driver.ReadBytes(256, read), 2u);
    EXPECT_EQ(read[0].value, 7);
    EXPECT_EQ(read[1].value, 300);
    EXPECT_EQ(read[2].value, -1);

    // RTLD_NOLOAD returns the library the driver already loaded without loading it again; the
    // dlclose below drops only this extra reference.
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const auto calls =
        reinterpret_cast<void (*)(std::int32_t*)>(dlsym(handle, "test_FastPathCalls"));
    // Only the library that exports the fast paths also exports this counter, so its presence
    // tells which path ran.
    EXPECT_EQ(calls != nullptr, exportsFastPaths);
    if (calls) {
      std::int32_t counts[4] = {};
      calls(counts);
      EXPECT_EQ(counts[0], 1);  // blocks written
      EXPECT_EQ(counts[1], 1);  // blocks read
      EXPECT_EQ(counts[2], 1);  // ticks begun
      EXPECT_EQ(counts[3], 1);  // ticks ended
    }
    dlclose(handle);
  }
}

TEST(DynamicCardDriverTest, FastPathFailureRaisesTheLibrarysNumber) {
  DynamicCardDriver driver(kTestDriver);
  const CardByte bytes[] = {{0, 61}};
  // The failing address makes the block write fail too, and the number raised is the value in the
  // block, 61.
  const auto error = Caught([&] { driver.WriteBytes(kFailingAddress, bytes); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->number(), 61);
}

// The latch releases both threads together, so their first calls bind the entry points at the same
// time. Each thread uses its own offset, so each read must return that thread's own last write.
TEST(DynamicCardDriverTest, ConcurrentFirstCallsBindCorrectly) {
  DynamicCardDriver driver(kTestDriver);
  std::latch start(2);
  auto work = [&](std::int16_t offset) {
    start.arrive_and_wait();
    for (std::int16_t i = 0; i < 200; ++i) {
      EXPECT_EQ(driver.vbWByte(256, offset, i), 1);
      EXPECT_EQ(driver.vbRByte(256, offset), i);
      EXPECT_EQ(driver.vbCardAdr(0), 1000);
      EXPECT_EQ(driver.vbDMXStart(320), 320);
      const auto error = Caught([&] { driver.vbDMXReset(320); });
      // The missing entry point must fail on every call, including after the other thread's calls
      // have bound the rest.
      EXPECT_TRUE(error && error->number() == errc::kEntryPointNotFound);
    }
  };
  std::thread host(work, std::int16_t{0x400});
  std::thread timer(work, std::int16_t{0x401});
  host.join();
  timer.join();
}

}  // namespace
}  // namespace kepdmx
