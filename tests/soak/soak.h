// A stress run of the control over virtual cards: the host's thread runs
// Autoinit, InitCard, setters and Send (also from inside the event pumps of an
// initialisation) while a real periodic timer ticks at a short period. At the end
// every card must hold and transmit exactly the last levels sent to its own
// universes, and no level sent to another universe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kepdmx::test {

struct SoakOptions {
  std::chrono::milliseconds duration{2000};  // how long the host's thread works
  std::uint32_t periodMs = 1;                // the timer's period
  std::uint32_t seed = 1;
};

struct SoakResult {
  std::string failure;  // empty when every card holds what was sent to it
  std::uint64_t rounds = 0, sends = 0, autoinits = 0, initCards = 0, setters = 0;
  std::uint64_t ticks = 0, tickErrors = 0, busyCardsSkipped = 0, universesInFlux = 0;
};

SoakResult RunSoak(const SoakOptions& options);

}  // namespace kepdmx::test
