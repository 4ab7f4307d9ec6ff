// The processor of an emulated card: an MCS-51 core running whatever program
// the card's memory window holds, with its transmit lines decoded into DMX512
// frames and received levels fed to its UARTs slot by slot. Not thread-safe:
// the card runs it under its lock, as it does every access to the window.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "card/card_model.h"
#include "card/core_state.h"
#include "card/frame.h"
#include "line/dmx_line_receiver.h"
#include "mcs51/bus.h"
#include "mcs51/mcs51.h"

namespace kepdmx33 {

class EmulatedProcessor {
 public:
  // window is the card's memory, which must outlive the processor.
  EmulatedProcessor(CardModel model, std::span<std::uint8_t> window);

  // Resets the core with port1 on P1 (the card presents its type code there),
  // forgets the line and what was still to be received; the program starts at 0.
  void Reset(std::uint8_t port1);
  // Runs the core until its oscillator clock count reaches `clocks`.
  void RunTo(std::uint64_t clocks);
  std::uint64_t clocks() const { return cpu_.clocks(); }
  std::uint32_t clock_hz() const { return cpu_.config().clock_hz; }
  // Oscillator clocks in `us` microseconds.
  std::uint64_t ClocksIn(double us) const;
  double Us(std::uint64_t clocks) const;

  // A DMX512 frame with start code 0 and these levels arrives on the receive
  // line of universe 0 or 1, after_us from now or once the frames given before
  // it on either line have arrived (the lines take turns): its break, then one
  // slot every 44 us, each delivered to the UART when its stop bit ends. A
  // frame of the same length still waiting for its turn on that line is
  // replaced instead.
  void Receive(int universe, std::span<const std::uint8_t> levels, double after_us = 0);

  // The frames the lines carried, complete by now, in the order of their breaks;
  // universe, start code, slots and measured timing set. `start_us` is the core
  // time of each one's break. A frame waits while another line carries one
  // that began before its middle: the frames a dual card sends in step are
  // handed out together, however the runs fall.
  struct Transmitted {
    Frame frame;
    double start_us = 0;
    double end_us = 0;  // the end of its last slot
  };
  std::vector<Transmitted> TakeFrames();
  // The core halts now and its lines go idle. What a line carried since its
  // last break is a frame for TakeFrames if the program had finished it: as
  // many slots as the line's last frame, or a long enough mark after it (see
  // DmxLineReceiver::End); a frame the halt cut short is dropped.
  void EndLines();

  // The core's registers, its cycles since the last Reset and the lines' last
  // frames as TakeFrames handed them out, also from before that reset.
  CoreState State() const;

 private:
  struct Incoming {
    std::vector<std::uint16_t> serial;  // UART frames: the break, then 9-bit slots
    std::size_t next = 0;
    std::uint64_t due = 0;  // clock when serial[next] arrives
  };

  void LineB();
  void DeliverDue(int uart);

  CardModel model_;
  Mcs51WindowBus bus_;
  Mcs51 cpu_;
  std::array<DmxLineReceiver, 2> lines_;
  std::vector<Transmitted> waiting_;  // complete, waiting for the other line's frame
  std::array<std::deque<Incoming>, 2> incoming_;
  std::uint64_t slot_clocks_;
  std::uint64_t receive_free_ = 0;  // when the last frame given to either receive line has arrived
  bool gate_b_ = true;              // P3.4 as LineB last saw it
  bool txd1_ = true;
  bool line_b_ = true;
  std::uint64_t reset_cycles_ = 0;          // the core's cycle count at the last Reset
  std::array<LineTiming, 2> last_lines_{};  // State
};

}  // namespace kepdmx33
