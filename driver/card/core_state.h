// What an emulated card's MCS-51 core is doing, read at one moment under the
// card's lock: where its program stands, how long it has run since its reset,
// a few registers, and the timing its transmit lines carried last.
#pragma once

#include <array>
#include <cstdint>

#include "card/frame.h"

namespace kepdmx33 {

// The last frame a transmit line carried, as decoded from its level changes.
struct LineTiming {
  std::uint64_t frames = 0;  // frames with levels decoded since the card was made
  int errors = 0;            // stretches of line that did not decode as frames
  int slots = 0;             // start code included: 513 for a frame of 512 levels
  int startCode = 0;
  double startUs = 0;  // core time of its break (the core's time runs on through resets)
  double agoUs = 0;    // core time from its break to the moment of the state
  double breakUs = 0;
  double markAfterBreakUs = 0;
  double slotGapUs = 0;  // mean idle time between two slots: slot start to start is 44 us + this
  // Idle line after its last slot, less one slot gap (a frame counts a gap after
  // each slot, the last one's too, as Frame does); 0 when none followed yet.
  double pauseUs = 0;
  double intervalUs = 0;  // from the break of the frame before to its own; 0 for the first
  // From its break to the next one's: break, mark after break, the slots each
  // with its gap, pause.
  double PeriodUs() const {
    if (slots == 0) return 0;
    return breakUs + markAfterBreakUs + (kSlotTimeUs + slotGapUs) * slots + pauseUs;
  }
};

enum class CoreActivity { kExecuting, kIdle, kPoweredDown };  // PCON.IDL and PCON.PD

struct CoreState {
  std::uint32_t clockHz = 0;
  std::uint64_t machineCycles = 0;  // since the core's reset
  double coreUs = 0;                // the card time those cycles take
  // The card's clock since the core's reset while the processor runs (0 when it
  // does not): coreUs falls behind it when the core cannot keep up.
  double clockUs = 0;
  CoreActivity activity = CoreActivity::kExecuting;
  std::uint16_t pc = 0;
  std::uint8_t acc = 0, b = 0, sp = 0, psw = 0;
  std::uint8_t p1 = 0, p3 = 0;       // as the program reads them: latch AND what drives the pins
  std::uint8_t scon = 0, scon1 = 0;  // scon1: the dual card's second UART, else 0
  std::uint8_t pcon = 0, ie = 0;
  int universes = 1;
  std::array<LineTiming, 2> lines{};
};

}  // namespace kepdmx33
