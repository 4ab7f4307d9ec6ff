// Timers 0 and 1, the external interrupt pins and the UARTs, machine cycle by
// machine cycle.
#include <algorithm>
#include <array>
#include <cstdint>

#include "mcs51/mcs51.h"

namespace kepdmx33 {

// Flattened: a UART sending in mode 2 takes a pass of its bit loop, with the
// bit time and the line change inlined, for each bit.
[[gnu::flatten]] void Mcs51::RunPeripheralsAt() {
  // Run from where the peripherals stopped: the cycle count goes back there and
  // moves on with them, so that what they report carries its own cycle.
  const std::uint64_t cycles = cycles_ - peripheral_cycles_;
  cycles_ = peripheral_cycles_;
  if (cycles == 0) return;
  calm_until_ = 0;
  const bool smod = (sfr_[sfr::kPcon - 0x80] & sfr::kSmod) != 0;
  const int uarts = config_.second_uart ? 2 : 1;
  // The bit period of each UART sending in mode 2, 0 for the others.
  std::array<std::uint64_t, 2> period{};
  if (!timers_idle_) timers_idle_ = TimersIdle();
  bool by_cycle = !timers_idle_;
  bool sending = false;
  for (int i = 0; i < uarts; ++i) {
    if (uart_[i].bit < 0) continue;
    const int mode = sfr_[uart_[i].scon_address - 0x80] >> 6;
    if (mode == 0) by_cycle = true;
    if (mode == 2) {
      period[i] = i == 0 && smod ? 32 : 64;
      sending = true;
    }
  }
  if (by_cycle) {
    for (std::uint64_t k = 0; k < cycles; ++k) {
      const std::uint64_t begin = clocks();
      ++cycles_;
      const std::uint64_t end = clocks();
      TickTimers();
      for (int i = 0; i < uarts; ++i) {
        const int mode = sfr_[uart_[i].scon_address - 0x80] >> 6;
        if (mode == 0) {
          UartBitTime(i, end);  // fosc/12: a bit each machine cycle
        } else if (mode == 2) {
          const std::uint64_t bit = i == 0 && smod ? 32 : 64;
          if (end / bit != begin / bit) UartBitTime(i, end / bit * bit);
        }
      }
    }
    peripheral_cycles_ = cycles_;
    timers_idle_ = TimersIdle();
    calm_until_ = timers_idle_ ? NextTiCycle() : 0;
    return;
  }
  const std::uint64_t end_cycle = cycles_ + cycles;
  if (!sending) {
    cycles_ = peripheral_cycles_ = end_cycle;
    calm_until_ = UINT64_MAX;  // until a register is written
    return;
  }
  // Nothing counts, so only a UART sending in mode 2 moves, on the boundaries of
  // its baud clock: go from one to the next. Each is handled in the machine
  // cycle in which it falls (UART 0 first in a shared one), as cycle by cycle.
  // Only a TI the program could see stops the lag: the next call comes then.
  const std::uint64_t end = end_cycle * kClocksPerCycle;
  // The clock of each UART's next boundary (UINT64_MAX: none) and its cycle,
  // kept apart per UART so that each one's pass works on constants.
  std::uint64_t next0 = UINT64_MAX;
  std::uint64_t next1 = UINT64_MAX;
  std::uint64_t cycle0 = 0;
  std::uint64_t cycle1 = 0;
  auto first = [&](int i, std::uint64_t& next, std::uint64_t& cycle) {
    if (period[i] == 0) return;
    next = (clocks() | (period[i] - 1)) + 1;  // a power of two
    cycle = CycleOf(next);
  };
  auto pass = [&](int i, std::uint64_t& next, std::uint64_t& cycle) {
    cycles_ = cycle;
    UartBitTime(i, next);
    if (uart_[i].bit < 0) {
      next = UINT64_MAX;
    } else {
      next += period[i];
      cycle = CycleOf(next);
    }
  };
  first(0, next0, cycle0);
  if (uarts > 1) first(1, next1, cycle1);
  for (;;) {
    const bool due0 = next0 <= end;
    const bool due1 = next1 <= end;
    if (due0 && (!due1 || cycle0 <= cycle1)) {
      pass(0, next0, cycle0);
    } else if (due1) {
      pass(1, next1, cycle1);
    } else {
      break;
    }
  }
  cycles_ = peripheral_cycles_ = end_cycle;
  calm_until_ = NextTiCycle();
}

// While no timer counts: the machine cycle in which the next TI of a UART
// sending in mode 2 rises, as seen from where the peripherals have run to;
// UINT64_MAX when none will, 0 while one sends in mode 0 (a bit each cycle).
std::uint64_t Mcs51::NextTiCycle() const {
  const bool smod = (sfr_[sfr::kPcon - 0x80] & sfr::kSmod) != 0;
  const std::uint64_t clock = peripheral_cycles_ * kClocksPerCycle;
  std::uint64_t next = UINT64_MAX;
  for (int i = 0; i < (config_.second_uart ? 2 : 1); ++i) {
    const Uart& u = uart_[i];
    if (u.bit < 0) continue;
    const int mode = sfr_[u.scon_address - 0x80] >> 6;
    if (mode == 0) return 0;
    if (mode != 2 || u.bit >= u.frame_bits) continue;  // modes 1, 3: timer 1 is still
    const int period_bits = i == 0 && smod ? 5 : 6;    // 32 or 64 clocks a bit
    // TI rises on the boundary that finds the stop bit next.
    const std::uint64_t ti = ((clock >> period_bits) + 1 + (u.frame_bits - 1 - u.bit))
                             << period_bits;
    next = std::min(next, CycleOf(ti));
  }
  return next;
}

// Whether TickTimers would change nothing, now and in the machine cycles after
// while the pins stay: no timer counts machine cycles (nor TH0 in the split
// mode), no T0/T1/INT0/INT1 pin has changed since the last cycle, and a
// level-triggered INT flag already follows its pin.
bool Mcs51::TimersIdle() const {
  const std::uint8_t tmod = sfr_[sfr::kTmod - 0x80];
  const std::uint8_t tcon = sfr_[sfr::kTcon - 0x80];
  if ((tmod & 3) == 3) return false;
  if ((tcon & sfr::kTr0) && !(tmod & 0x04)) return false;
  if ((tcon & sfr::kTr1) && !(tmod & 0x40)) return false;
  const std::uint8_t pins = sfr_[sfr::kP3 - 0x80] & port_input_[3];
  if (((pins >> 4) & 3) != counter_pins_) return false;
  const std::uint8_t it[2] = {sfr::kIt0, sfr::kIt1};
  const std::uint8_t flag[2] = {sfr::kIe0, sfr::kIe1};
  for (int n = 0; n < 2; ++n) {
    const bool high = (pins & (0x04 << n)) != 0;
    if (high != int_pin_[n]) return false;
    if (!(tcon & it[n]) && ((tcon & flag[n]) != 0) == high) return false;
  }
  return true;
}

// How many machine cycles from now RunPeripherals may run without raising a
// flag or changing anything else the program can read: only while no timer
// counts, and up to the cycle before a UART's TI rises.
std::uint64_t Mcs51::QuietCycles() const {
  if (!timers_idle_ && !TimersIdle()) return 0;
  // While the timers are idle, calm_until_ is NextTiCycle() as the peripherals
  // last ran or a byte last started; 0 once a register it depends on was written.
  const std::uint64_t ti = calm_until_ != 0 ? calm_until_ : NextTiCycle();
  if (ti == UINT64_MAX) return UINT64_MAX;
  return ti > cycles_ ? ti - cycles_ - 1 : 0;
}

void Mcs51::TickTimers() {
  const std::uint8_t pins = ReadSfr(sfr::kP3);
  const std::uint8_t tmod = sfr_[sfr::kTmod - 0x80];
  std::uint8_t& tcon = sfr_[sfr::kTcon - 0x80];

  // INT0/INT1: IT set, a falling edge sets the flag; otherwise it follows a low pin.
  const bool int_now[2] = {(pins & 0x04) != 0, (pins & 0x08) != 0};
  const std::uint8_t it[2] = {sfr::kIt0, sfr::kIt1};
  const std::uint8_t flag[2] = {sfr::kIe0, sfr::kIe1};
  for (int n = 0; n < 2; ++n) {
    if (tcon & it[n]) {
      if (int_pin_[n] && !int_now[n]) tcon |= flag[n];
    } else {
      tcon = static_cast<std::uint8_t>(int_now[n] ? tcon & ~flag[n] : tcon | flag[n]);
    }
    int_pin_[n] = int_now[n];
  }

  // T0/T1 pins: a counter counts their falling edges.
  const std::uint8_t counter_now = static_cast<std::uint8_t>((pins >> 4) & 3);
  const std::uint8_t falling = counter_pins_ & static_cast<std::uint8_t>(~counter_now);
  counter_pins_ = counter_now;

  bool run[2];
  bool count[2];
  for (int t = 0; t < 2; ++t) {
    const int control = tmod >> (4 * t);
    const bool tr = (tcon & (t == 0 ? sfr::kTr0 : sfr::kTr1)) != 0;
    run[t] = tr && (!(control & 0x08) || int_now[t]);
    count[t] = run[t] && (!(control & 0x04) || (falling & (1 << t)));
  }
  const int mode0 = tmod & 3;
  const int mode1 = (tmod >> 4) & 3;

  if (mode0 == 3) {
    // Timer 0 split: TL0 under timer 0's controls, TH0 counting cycles under TR1
    // and raising TF1; timer 1 then runs whenever it is not in mode 3 itself.
    if (count[0]) {
      std::uint8_t& tl0 = sfr_[sfr::kTl0 - 0x80];
      if (++tl0 == 0) tcon |= sfr::kTf0;
    }
    if (tcon & sfr::kTr1) {
      std::uint8_t& th0 = sfr_[sfr::kTh0 - 0x80];
      if (++th0 == 0) tcon |= sfr::kTf1;
    }
    const bool timer1_counts = mode1 != 3 && (!(tmod & 0x40) || (falling & 2));
    if (CountTimer(1, timer1_counts)) TimerOverflow1();
    return;
  }
  if (CountTimer(0, count[0])) tcon |= sfr::kTf0;
  if (mode1 != 3 && CountTimer(1, count[1])) {
    tcon |= sfr::kTf1;
    TimerOverflow1();
  }
}

// One count of timer 0 or 1 in its mode (0: 13 bits, 1: 16 bits, 2: 8 bits
// reloaded from TH, 3: timer 0's TL0 alone). Returns whether it overflowed.
bool Mcs51::CountTimer(int timer, bool counting) {
  if (!counting) return false;
  std::uint8_t& tl = sfr_[sfr::kTl0 + timer - 0x80];
  std::uint8_t& th = sfr_[sfr::kTh0 + timer - 0x80];
  switch ((sfr_[sfr::kTmod - 0x80] >> (4 * timer)) & 3) {
    case 0: {  // TH and the low 5 bits of TL; TL's upper 3 bits stay as written
      const std::uint8_t low = static_cast<std::uint8_t>((tl + 1) & 0x1F);
      tl = static_cast<std::uint8_t>((tl & 0xE0) | low);
      return low == 0 && ++th == 0;
    }
    case 1:
      return ++tl == 0 && ++th == 0;
    case 2:
      if (++tl != 0) return false;
      tl = th;
      return true;
    default:
      return ++tl == 0;
  }
}

// Modes 1 and 3 take a bit time from every 32 overflows of timer 1 (16 with
// SMOD on UART 0).
void Mcs51::TimerOverflow1() {
  const bool smod = (sfr_[sfr::kPcon - 0x80] & sfr::kSmod) != 0;
  for (int i = 0; i < (config_.second_uart ? 2 : 1); ++i) {
    Uart& u = uart_[i];
    const int mode = sfr_[u.scon_address - 0x80] >> 6;
    if (mode != 1 && mode != 3) continue;
    if (++u.overflows >= (i == 0 && smod ? 16 : 32)) {
      u.overflows = 0;
      UartBitTime(i, clocks());
    }
  }
}

// A write of SBUF or SBUF1: the peripherals catch up under the old state, the
// byte starts, and they may lag again until its TI (no timer changed).
void Mcs51::Transmit(int index, std::uint8_t data) {
  SyncPeripherals();
  StartTransmit(index, data);
  calm_until_ = timers_idle_ ? NextTiCycle() : 0;
}

void Mcs51::StartTransmit(int index, std::uint8_t data) {
  Uart& u = uart_[index];
  const std::uint8_t scon = sfr_[u.scon_address - 0x80];
  const int mode = scon >> 6;
  u.bit = 0;
  if (mode == 0) {
    u.shift = data;
    u.frame_bits = 8;
  } else if (mode == 1) {
    u.shift = static_cast<std::uint16_t>(data | 0x100);  // then the stop bit
    u.frame_bits = 10;
  } else {
    u.shift = static_cast<std::uint16_t>(data | ((scon & sfr::kTb8) ? 0x100 : 0) | 0x200);
    u.frame_bits = 11;
  }
}

// A bit time of a UART's baud clock: the transmitter moves on a bit. Modes 1..3
// send the start bit, the data bits LSB first (mode 2 and 3: then TB8) and the
// stop bit, TI rising as the stop bit begins. Mode 0 shifts the 8 bits out at a
// bit a machine cycle and raises TI after the 8th; its pins are not modelled.
void Mcs51::UartBitTime(int index, std::uint64_t clock) {
  Uart& u = uart_[index];
  if (u.bit < 0) return;
  std::uint8_t& scon = sfr_[u.scon_address - 0x80];
  const int mode = scon >> 6;
  if (mode == 0) {
    if (++u.bit > u.frame_bits) {
      u.bit = -1;
      scon |= sfr::kTi;
    }
    return;
  }
  if (u.bit == u.frame_bits) {  // the stop bit has gone out
    u.bit = -1;
    return;
  }
  bool level = false;
  if (u.bit > 0) {
    level = (u.shift & 1) != 0;
    u.shift = static_cast<std::uint16_t>(u.shift >> 1);
  }
  if (u.bit == u.frame_bits - 1) scon |= sfr::kTi;
  ++u.bit;
  SetLine(index, level, clock);
}

void Mcs51::SetLine(int line, bool level, std::uint64_t clock) {
  uart_[line].output = level;
  const bool now = line == kTxd ? (txd_latch_ != 0 && level) : level;
  if (now == line_[line]) return;
  line_[line] = now;
  if (txd_observer_) txd_observer_(line, clock, now);
}

void Mcs51::UpdateTxdPin(std::uint64_t clock) {
  txd_latch_ = static_cast<std::uint8_t>((sfr_[sfr::kP3 - 0x80] >> 1) & 1);
  txd_changed_ = false;
  SetLine(kTxd, uart_[0].output, clock);
}

}  // namespace kepdmx33
