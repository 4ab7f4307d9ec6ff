// A tick allocates nothing: it runs on the timer thread every period.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "refresh/refresh_engine.h"
#include "support/manual_timer.h"
#include "support/quiet_driver.h"

namespace {

// Counts the allocations the current thread makes while counting is on.
thread_local bool counting = false;
thread_local int allocations = 0;

}  // namespace

// The replaced operator new takes its memory from malloc, so free is the right
// release; the compiler's pairing check cannot see that once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace kepdmx::test {
namespace {

TEST(TickAllocationTest, EveryCycleWithEverythingMarkedAllocatesNothing) {
  QuietDriver driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  Runtime runtime(driver, timer, sysdir);
  ModDMX& m = ModuleOf(runtime);
  // A12 on 0, A16 on 1 and 2 (2 receiving), a dual card on 3 and 4.
  const std::uint8_t types[] = {card::kTypeA12, card::kTypeA16, card::kTypeA16, card::kTypeD2,
                                card::kTypeD2};
  const std::int16_t addresses[] = {256, 288, 320, 352, 352};
  for (int u = 0; u < 5; ++u) {
    m.cards.CardAddress[u] = addresses[u];
    m.cardState.Identify(u, types[u], addresses[u]);
    m.settings.ParamsDirty[u] = 1;
    m.buffers.OutputDirty[u] = 1;
    m.buffers.SendRequested[u] = 1;
    m.buffers.ReceiveEnabled[u] = 1;
  }
  m.settings.ParamTable[2][8] = card::kDirectionReceive;
  m.cards.UniverseCount = 5;

  timer.ReserveWaits(4);  // the fake's record of the waits for the single cards' frames
  counting = true;
  TimerTick(runtime);
  TimerTick(runtime);
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(m.tickDiagnostics.errors, 0u);
  EXPECT_EQ(m.tickDiagnostics.ticks, 2u);
  EXPECT_EQ(timer.waits().size(), 1u);  // the second tick, for the two sending single cards
}

}  // namespace
}  // namespace kepdmx::test
