// A few seconds of the stress run: initialisations, settings and levels from
// the host's thread against a ticking refresh end with every level on its own
// card, and on no other.
#include <gtest/gtest.h>

#include "soak/soak.h"

namespace kepdmx::test {
namespace {

TEST(SoakTest, EveryLastLevelEndsOnItsOwnCardOnly) {
  const SoakResult r = RunSoak({.duration = std::chrono::milliseconds(2500), .periodMs = 1});
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.tickErrors, 0u);
  EXPECT_GT(r.autoinits, 0u);
  EXPECT_GT(r.ticks, 0u);
  RecordProperty("rounds", std::to_string(r.rounds));
  RecordProperty("universes_in_flux", std::to_string(r.universesInFlux));
}

}  // namespace
}  // namespace kepdmx::test
