// The stress run for as long as it is told: the host's thread initialises,
// sets and sends while the refresh ticks; at the end every card must hold
// exactly the levels sent to its own universes.
//
//   kepdmx_soak_run [SECONDS [PERIOD_MS [SEED]]]     (default 30 1 1)
//
// Prints what it did and exits with 1 when a level ended on the wrong card.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soak/soak.h"

int main(int argc, char** argv) {
  kepdmx::test::SoakOptions options;
  options.duration = std::chrono::milliseconds(30000);
  try {
    if (argc > 1) options.duration = std::chrono::milliseconds(std::stol(argv[1]) * 1000);
    if (argc > 2) options.periodMs = static_cast<std::uint32_t>(std::stoul(argv[2]));
    if (argc > 3) options.seed = static_cast<std::uint32_t>(std::stoul(argv[3]));
  } catch (const std::exception&) {
    std::fprintf(stderr, "usage: %s [SECONDS [PERIOD_MS [SEED]]]\n", argv[0]);
    return 2;
  }
  const kepdmx::test::SoakResult r = kepdmx::test::RunSoak(options);
  std::printf("rounds %llu: %llu sends, %llu Autoinit, %llu InitCard, %llu setters\n",
              static_cast<unsigned long long>(r.rounds), static_cast<unsigned long long>(r.sends),
              static_cast<unsigned long long>(r.autoinits),
              static_cast<unsigned long long>(r.initCards),
              static_cast<unsigned long long>(r.setters));
  std::printf("ticks %llu: %llu errors, %llu busy cards skipped, %llu universes in flux skipped\n",
              static_cast<unsigned long long>(r.ticks),
              static_cast<unsigned long long>(r.tickErrors),
              static_cast<unsigned long long>(r.busyCardsSkipped),
              static_cast<unsigned long long>(r.universesInFlux));
  if (!r.failure.empty()) {
    std::printf("FAILED: %s\n", r.failure.c_str());
    return 1;
  }
  std::printf("every level on its own card\n");
  return 0;
}
