#include "card/emulated_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kepdmx33 {

namespace {

void NoteFrame(LineTiming& timing, const EmulatedProcessor::Transmitted& t, int slots) {
  timing.intervalUs = timing.frames > 0 ? t.start_us - timing.startUs : 0;
  ++timing.frames;
  timing.slots = slots;
  timing.startCode = t.frame.startCode;
  timing.startUs = t.start_us;
  timing.breakUs = t.frame.breakUs;
  timing.markAfterBreakUs = t.frame.markAfterBreakUs;
  timing.slotGapUs = t.frame.slotGapUs;
  timing.pauseUs = t.frame.pauseUs;
}

Mcs51Config CoreConfig(CardModel model) {
  Mcs51Config config;
  config.clock_hz = IsSixteenMHz(model) ? 16'000'000 : 12'000'000;
  config.second_uart = model == CardModel::kD2;
  return config;
}

constexpr std::uint8_t kP34 = 0x10;  // gates the dual card's line B

}  // namespace

EmulatedProcessor::EmulatedProcessor(CardModel model, std::span<std::uint8_t> window)
    : model_(model),
      bus_(window),
      cpu_(bus_, CoreConfig(model)),
      slot_clocks_(ClocksIn(kSlotTimeUs)) {
  cpu_.OnTxd([this](int line, std::uint64_t clock, bool level) {
    if (line == Mcs51::kTxd) {
      lines_[0].Change(Us(clock), level);
    } else {
      txd1_ = level;
      LineB();
    }
  });
}

std::uint64_t EmulatedProcessor::ClocksIn(double us) const {
  return static_cast<std::uint64_t>(std::llround(us * clock_hz() / 1e6));
}

double EmulatedProcessor::Us(std::uint64_t clocks) const {
  return static_cast<double>(clocks) * 1e6 / clock_hz();
}

void EmulatedProcessor::Reset(std::uint8_t port1) {
  cpu_.Reset();
  cpu_.SetPortInput(1, port1);
  // The lines go high with the reset; a frame they were carrying is dropped.
  for (DmxLineReceiver& line : lines_) line.Clear();
  txd1_ = true;
  line_b_ = true;
  gate_b_ = true;
  for (auto& queue : incoming_) queue.clear();
  receive_free_ = 0;
  reset_cycles_ = cpu_.cycles();
}

// The dual card's line B is UART 1's output gated by P3.4.
void EmulatedProcessor::LineB() {
  if (model_ != CardModel::kD2) return;
  gate_b_ = (cpu_.port_latch(3) & kP34) != 0;
  const bool level = txd1_ && gate_b_;
  if (level == line_b_) return;
  line_b_ = level;
  lines_[1].Change(Us(cpu_.clocks()), level);
}

void EmulatedProcessor::RunTo(std::uint64_t clocks) {
  const bool dual = model_ == CardModel::kD2;
  auto cycle_of = [](std::uint64_t clock) {
    return (clock + Mcs51::kClocksPerCycle - 1) / Mcs51::kClocksPerCycle;
  };
  const std::uint64_t end = cycle_of(clocks);  // the first cycle count at or past `clocks`
  auto step = [&](std::uint64_t until) {
    cpu_.Step(until);
    // Line B changes here only when the program moved P3.4.
    if (dual && ((cpu_.port_latch(3) & kP34) != 0) != gate_b_) LineB();
  };
  while (cpu_.cycles() < end) {
    if (incoming_[0].empty() && incoming_[1].empty()) {
      // Nothing left to deliver, and the steps queue nothing: run up to the end.
      while (cpu_.cycles() < end) step(end);
      break;
    }
    // A self-loop may repeat up to the next arrival of a received slot.
    std::uint64_t until = end;
    for (int uart = 0; uart < 2; ++uart) {
      if (incoming_[uart].empty()) continue;
      DeliverDue(uart);
      if (!incoming_[uart].empty()) {
        until = std::min(until, cycle_of(incoming_[uart].front().due));
      }
    }
    step(until);
  }
  cpu_.SyncPeripherals();  // the lines' last changes, for TakeFrames
}

void EmulatedProcessor::DeliverDue(int uart) {
  auto& queue = incoming_[uart];
  while (!queue.empty() && queue.front().due <= cpu_.clocks()) {
    Incoming& in = queue.front();
    cpu_.ReceiveSerial(uart, in.serial[in.next++]);
    in.due += slot_clocks_;
    if (in.next == in.serial.size()) queue.pop_front();
  }
}

void EmulatedProcessor::Receive(int universe, std::span<const std::uint8_t> levels,
                                double after_us) {
  Incoming in;
  in.serial.reserve(levels.size() + 2);
  in.serial.push_back(0x000);  // the break: a zero byte whose 9th bit (the first stop bit) is 0
  in.serial.push_back(0x100);  // start code 0
  for (std::uint8_t level : levels) in.serial.push_back(static_cast<std::uint16_t>(0x100 | level));
  auto& queue = incoming_[universe & 1];
  // Newer levels replace a frame still waiting for its turn on the line.
  if (!queue.empty() && queue.back().next == 0 && queue.back().serial.size() == in.serial.size()) {
    queue.back().serial = std::move(in.serial);
    return;
  }
  // The receive lines take turns: a frame begins once the frames before it on
  // either line have arrived. The dual card's program serves a slot of one line
  // in about half a slot time, so of frames arriving on both lines at once it
  // would lose slots.
  in.due = std::max(cpu_.clocks() + ClocksIn(after_us), receive_free_) + slot_clocks_;
  receive_free_ = in.due + slot_clocks_ * (in.serial.size() - 1);
  queue.push_back(std::move(in));
}

std::vector<EmulatedProcessor::Transmitted> EmulatedProcessor::TakeFrames() {
  std::vector<Transmitted> out = std::exchange(waiting_, {});
  for (int universe = 0; universe < UniverseCount(model_); ++universe) {
    for (ReceivedFrame& received : lines_[universe].Take(Us(cpu_.clocks()))) {
      const LineFrame& line = received.line;
      if (line.slots.size() < 2) continue;  // a start code alone carries no levels
      Transmitted t;
      t.start_us = line.break_start_us;
      t.end_us = line.end_us;
      Frame& frame = t.frame;
      frame.universe = universe;
      frame.startCode = line.slots[0];
      frame.slotCount = std::min<int>(static_cast<int>(line.slots.size()) - 1, kMaxSlots);
      std::copy_n(line.slots.begin() + 1, frame.slotCount, frame.slots.begin());
      frame.breakUs = line.break_us;
      frame.markAfterBreakUs = line.mab_us;
      frame.slotGapUs = received.slot_gap_us;
      // A frame counts a gap after each of its slots, the last one's too (see
      // Frame::PeriodUs); on the line that one is in the pause.
      frame.pauseUs = std::max(0.0, received.pause_us - received.slot_gap_us);
      NoteFrame(last_lines_[universe], t, static_cast<int>(line.slots.size()));
      out.push_back(t);
    }
  }
  // A frame waits for another line's frame in progress that began before its
  // middle: the one sent in step with it. One that began later is the next
  // frame already, after a short pause.
  if (UniverseCount(model_) > 1) {
    auto overlapped = [&](const Transmitted& t) {
      for (int universe = 0; universe < UniverseCount(model_); ++universe) {
        if (universe == t.frame.universe) continue;
        const auto since = lines_[universe].PendingSince();
        if (since && *since < (t.start_us + t.end_us) / 2) return true;
      }
      return false;
    };
    for (auto it = out.begin(); it != out.end();) {
      if (overlapped(*it)) {
        waiting_.push_back(*it);
        it = out.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A slice may hold several frames of each line: the sinks get them in the
  // order of their breaks.
  std::ranges::stable_sort(out, {}, &Transmitted::start_us);
  return out;
}

void EmulatedProcessor::EndLines() {
  cpu_.SyncPeripherals();
  for (int universe = 0; universe < UniverseCount(model_); ++universe) {
    const auto slots = static_cast<std::size_t>(last_lines_[universe].slots);
    lines_[universe].End(Us(cpu_.clocks()), last_lines_[universe].frames > 0 ? slots : SIZE_MAX);
  }
}

CoreState EmulatedProcessor::State() const {
  CoreState state;
  state.clockHz = clock_hz();
  state.machineCycles = cpu_.cycles() - reset_cycles_;
  state.coreUs = Us(state.machineCycles * Mcs51::kClocksPerCycle);
  state.activity = cpu_.powered_down() ? CoreActivity::kPoweredDown
                   : cpu_.idle()       ? CoreActivity::kIdle
                                       : CoreActivity::kExecuting;
  state.pc = cpu_.pc();
  state.acc = cpu_.acc();
  state.b = cpu_.b();
  state.sp = cpu_.sp();
  state.psw = cpu_.psw();
  state.p1 = cpu_.sfr(sfr::kP1);
  state.p3 = cpu_.sfr(sfr::kP3);
  state.scon = cpu_.sfr(sfr::kScon);
  if (model_ == CardModel::kD2) state.scon1 = cpu_.sfr(sfr::kScon1);
  state.pcon = cpu_.sfr(sfr::kPcon);
  state.ie = cpu_.sfr(sfr::kIe);
  state.universes = UniverseCount(model_);
  state.lines = last_lines_;
  for (int u = 0; u < 2; ++u) {
    LineTiming& line = state.lines[u];
    line.errors = lines_[u].errors();
    if (line.frames > 0) line.agoUs = Us(cpu_.clocks()) - line.startUs;
  }
  return state;
}

}  // namespace kepdmx33
