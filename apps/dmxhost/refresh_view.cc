/*
 * Builds the newline-ended one-line summary of kepdmx::TickStatistics that frames prints.
 */
#include "refresh_view.h"

namespace dmxhost {

std::string FormatTickStatistics(const kepdmx::TickStatistics& s) {
  std::string line =
      "refresh: " + std::to_string(s.ticks) + " ticks, " + std::to_string(s.errors) + " errors";
  // The error number is shown only when some cycle ended in an error.
  if (s.errors != 0) line += " (last: error " + std::to_string(s.lastErrorNumber) + ")";
  line += ", " + std::to_string(s.busyCardsSkipped) + " busy cards skipped, " +
          std::to_string(s.universesInFlux) + " universes skipped in flux\n";
  return line;
}

}  // namespace dmxhost
