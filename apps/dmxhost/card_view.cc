/*
 * Turns what DriverInspection reports about one card and its core into the text of the card and
 * frames commands. FormatCard looks the card up by index, then asks for its core by the card's
 * address. Fast cards and cards whose core the driver does not describe end after one line. An
 * emulated core adds its state, clock, cycle counts, a line of registers and one line per
 * universe, built by the helpers above.
 */
#include "card_view.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host_error.h"

namespace dmxhost {
namespace {

// "1 234 567": thousands apart.
std::string Grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Spaces go in from the right every three digits: 1234567 gives "1234 567" at position 4, then
  // "1 234 567" at 1; three digits or fewer get none.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), " ");
  }
  return digits;
}

std::string Hex(unsigned value, int digits) {
  // Eight bytes hold "0x", the four digits this file asks for at most, and the terminator; digits
  // is a minimum width, so Hex(0x1A4, 4) gives "0x01A4".
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const char* ActivityName(std::int32_t activity) {
  // Any code other than these two adds nothing to the state text.
  switch (activity) {
    case 1:
      return ", idle";
    case 2:
      return ", powered down";
  }
  return "";
}

std::string Registers(const CoreView& core) {
  std::string out = "  registers: A " + Hex(core.a, 2) + ", B " + Hex(core.b, 2) + ", SP " +
                    Hex(core.sp, 2) + ", PSW " + Hex(core.psw, 2) + ", P1 " + Hex(core.p1, 2) +
                    ", P3 " + Hex(core.p3, 2) + ", SCON " + Hex(core.scon, 2);
  // SCON1 is shown only for a core with more than one universe.
  if (core.universes > 1) out += ", SCON1 " + Hex(core.scon1, 2);
  return out + ", PCON " + Hex(core.pcon, 2) + ", IE " + Hex(core.ie, 2) + "\n";
}

std::string Line(int universe, const CoreLineView& line) {
  std::string out = "  universe " + std::to_string(universe) + ": ";
  const std::string errors =
      line.errors ? ", " + std::to_string(line.errors) + " stretches that did not decode" : "";
  // A universe without a frame yet still reports its decode errors.
  if (line.frames == 0) return out + "no frame yet" + errors + "\n";
  out += Grouped(line.frames) + (line.frames == 1 ? " frame" : " frames") + errors +
         "; the last, " + Fixed(line.agoMs, 1) + " ms ago: break " + Fixed(line.breakUs, 1) +
         " us, MAB " + Fixed(line.markAfterBreakUs, 1) + " us, slot " + Fixed(line.slotUs, 1) +
         " us (gap " + Fixed(line.slotGapUs, 1) + " us), " + std::to_string(line.slots) +
         " slots, start code " + std::to_string(line.startCode) + ", pause " +
         Fixed(line.pauseUs, 1) + " us, period " + Fixed(line.periodUs / 1000, 2) + " ms";
  // Guarded by periodUs > 0, which also keeps the division from being by zero; a period of 22 727
  // us prints "44.0 frames/s".
  if (line.periodUs > 0) out += " (" + Fixed(1e6 / line.periodUs, 1) + " frames/s)";
  if (line.intervalUs > 0) {
    out += ", " + Fixed(line.intervalUs / 1000, 2) + " ms after the one before";
  }
  return out + "\n";
}

}  // namespace

std::string CoreSummary(const CoreView& core) {
  return "core at PC " + Hex(core.pc, 4) + ", " + Grouped(core.machineCycles) + " cycles";
}

std::string FormatCard(DriverInspection& driver, int index) {
  const auto card = driver.Card(index);
  // An index with no card throws a HostError instead of printing.
  if (!card) throw HostError("no card " + std::to_string(index));
  std::string out = "card " + std::to_string(index) + " at " + std::to_string(card->address) +
                    ": " + CardTypeName(card->typeCode) + " (type " +
                    std::to_string(card->typeCode) + "), ";
  const CoreView core = driver.Core(card->address);
  // Only kEmulated falls through to the core's details; the other kinds return their line here.
  switch (core.kind) {
    case CoreView::Kind::kFast:
      return out + "fast, " + CardStateName(card->state) +
             "; it acts out its firmware and has no core\n";
    case CoreView::Kind::kNotTold:
      return out + CardStateName(card->state) + "; the driver library does not tell its core\n";
    case CoreView::Kind::kEmulated:
      break;
  }
  out += "emulated core " + std::string(CardStateName(core.state)) + ActivityName(core.activity) +
         " at " + Fixed(core.clockHz / 1e6, 0) + " MHz, PC " + Hex(core.pc, 4) + ", " +
         Grouped(core.machineCycles) + " machine cycles (" + Fixed(core.coreMs, 1) + " ms";
  if (core.clockMs > 0) out += "; card clock " + Fixed(core.clockMs, 1) + " ms";
  out += ")\n" + Registers(core);
  // One line for each universe the core reports, indexed from 0.
  for (int u = 0; u < core.universes; ++u) {
    out += Line(u, core.lines[static_cast<std::size_t>(u)]);
  }
  return out;
}

}  // namespace dmxhost
