// A cycle-counted MCS-51 (8051) core, on which the card programs of firmware/
// run.
//
// - The whole instruction set with its machine-cycle counts (1, 2 or 4; one
//   machine cycle is 12 oscillator clocks). The reserved opcode 0xA5 executes as
//   a one-byte, one-cycle NOP.
// - 128 bytes of internal RAM (the card programs use no more; the 8052's
//   indirect upper 128 bytes on request), register banks, SFRs, stack, DPTR.
//   Unused SFR addresses read back what was written.
// - Program memory and external data memory through one Mcs51Bus: on a card,
//   its shared memory window. MOVX @Ri takes the high address byte from P2.
// - Ports P0..P3: a pin reads as its latch AND what the outside drives
//   (SetPortInput); read-modify-write instructions read the latch.
// - Timers 0 and 1 in modes 0..3, counting machine cycles, or falling edges of
//   T0/T1 (P3.4/P3.5) as counters; GATE lets INT0/INT1 (P3.2/P3.3) hold them.
// - The UART in modes 0..3 (mode 2 at fosc/64, or fosc/32 with SMOD; modes 1
//   and 3 from timer 1's overflows), and with Mcs51Config::second_uart a second
//   one at SCON1/SBUF1 (0xC0/0xC1, IE.6, IP.6, vector 0x3B) as on the dual
//   card's processor, timed alike but ignoring SMOD. A transmission starts at
//   the next bit boundary of the baud clock after the write of SBUF; TI rises
//   at the end of the 8th bit (mode 0) or at the start of the stop bit. The
//   transmit lines are reported through OnTxd at their oscillator-clock times.
//   A received frame is delivered whole by ReceiveSerial.
// - While no timer counts, a UART sending in mode 2 is brought up to date only
//   when the program could tell: as TI rises, before a register that steers the
//   UARTs, timers or pins is written, and on SyncPeripherals (RunFor ends with
//   it). So OnTxd may report a slot's line changes as late as its TI, each with
//   its own time, in order.
// - Interrupts: the five 8051 sources (and the second UART), two priority
//   levels by IP, polling order INT0, T0, INT1, T1, UART, UART 1; taken after
//   an instruction, but never right after RETI or a write to IE or IP. The
//   vector call takes 2 machine cycles.
// - PCON: SMOD, IDL (the core stops until an enabled interrupt arrives, while
//   the timers and UARTs run on) and PD (everything stops until Reset).
// Timing model: the timers and UARTs run through an instruction's first machine
// cycle, then the instruction reads and writes, then its remaining cycles run
// (as the simulator s51 does it). A port pin shows the new latch at the end of
// the instruction, as the part drives it: a 2-cycle MOV P3.1,C changes TXD two
// machine cycles after it began. No threads, no allocation while running; one
// thread at a time drives a core.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "mcs51/bus.h"
#include "mcs51/sfr.h"

namespace kepdmx33 {

struct Mcs51Config {
  std::uint32_t clock_hz = 12'000'000;
  bool second_uart = false;  // SCON1/SBUF1 as on the dual card
  bool upper_ram = false;    // 256 bytes of internal RAM (8052)
};

class Mcs51 {
 public:
  static constexpr int kClocksPerCycle = 12;
  // Transmit lines reported through OnTxd.
  static constexpr int kTxd = 0;   // P3.1: the latch AND UART 0's output
  static constexpr int kTxd1 = 1;  // UART 1's output

  using TxdObserver = std::function<void(int line, std::uint64_t clock, bool level)>;

  // The bus must outlive the core.
  Mcs51(Mcs51Bus& bus, Mcs51Config config);

  // The state after a reset: PC 0, SP 7, ports 0xFF, other SFRs 0; internal RAM
  // keeps its content. The cycle count goes on.
  void Reset();
  // One instruction, or the call of an interrupt vector, or one machine cycle
  // while idle or powered down. Returns the machine cycles it took.
  int Step();
  // Step(), and when that ran an instruction that jumps to itself (SJMP .,
  // AJMP/LJMP to itself, JC/JNC/JZ/JNZ ., JB/JNB bit,., DJNZ Rn,., DJNZ dir,.
  // on internal RAM) or an idle machine cycle, its repetitions that begin
  // before cycle `repeat_until` and before it ends or an interrupt is taken.
  // Exactly what as many Step() calls do: the same cycles, registers, flags and
  // line changes; only the stretches in which nothing but the cycle count (and
  // a DJNZ counter) moves are skipped over. The caller must not change the
  // inputs (ReceiveSerial, SetPortInput) before then. Returns the machine
  // cycles taken.
  std::uint64_t Step(std::uint64_t repeat_until) {
    const std::uint16_t at = pc_;
    const auto taken = static_cast<std::uint64_t>(Step());
    if (pc_ != at || cycles_ >= repeat_until || hold_interrupts_) return taken;
    return taken + RepeatSelfLoop(at, repeat_until);
  }
  // Steps until at least `cycles` machine cycles have passed and brings the
  // peripherals up to date; returns how many did (the last instruction may run
  // over).
  std::uint64_t RunFor(std::uint64_t cycles);
  // Runs the timers, pins and UARTs up to the cycle count, reporting the line
  // changes still due; txd() and OnTxd are then current.
  void SyncPeripherals() {
    if (peripheral_cycles_ != cycles_) RunPeripheralsAt();
  }

  std::uint64_t cycles() const { return cycles_; }
  std::uint64_t clocks() const { return cycles_ * kClocksPerCycle; }
  const Mcs51Config& config() const { return config_; }

  // Registers and memory.
  std::uint16_t pc() const { return pc_; }
  void set_pc(std::uint16_t pc) { pc_ = pc; }
  std::uint8_t acc() const { return sfr_[sfr::kAcc - 0x80]; }
  std::uint8_t b() const { return sfr_[sfr::kB - 0x80]; }
  std::uint8_t sp() const { return sfr_[sfr::kSp - 0x80]; }
  std::uint8_t psw() const;  // with the parity of ACC
  std::uint16_t dptr() const;
  std::uint8_t reg(int n) const { return iram_[(psw() & sfr::kRs) + (n & 7)]; }
  std::uint8_t iram(std::uint8_t address) const { return iram_[address]; }
  void set_iram(std::uint8_t address, std::uint8_t value) { iram_[address] = value; }
  // An SFR as a MOV from it reads it (ports: their pins; SBUF: the receive
  // buffer), and as a MOV to it writes it.
  std::uint8_t sfr(std::uint8_t address) const;
  void set_sfr(std::uint8_t address, std::uint8_t value) { WriteSfr(address, value); }
  bool idle() const;
  bool powered_down() const;

  // Pins.
  // What the outside drives on port 0..3 (0xFF: nothing pulls low).
  void SetPortInput(int port, std::uint8_t pins) {
    Unsettle();
    port_input_[port & 3] = pins;
  }
  std::uint8_t port_latch(int port) const { return sfr_[PortAddress(port) - 0x80]; }
  // As of the last SyncPeripherals (or RunFor).
  bool txd(int line) const { return line_[line & 1]; }
  void OnTxd(TxdObserver observer) { txd_observer_ = std::move(observer); }

  // A frame that UART 0 or 1 has just received: 8 data bits and, in modes 2 and
  // 3, the 9th in bit 8 (in mode 1 the stop bit). Stored as the part does when
  // REN is set and RI clear (and with SM2, only when the 9th bit is 1);
  // otherwise lost.
  void ReceiveSerial(int uart, std::uint16_t frame);

 private:
  struct Uart {
    std::uint8_t scon_address;
    std::uint8_t receive_buffer = 0;
    std::uint16_t shift = 0;  // bits still to go out, LSB first
    int bit = -1;             // -1 idle; 0 waiting for the first bit time; then bits sent
    int frame_bits = 0;       // bits of the frame being sent, start bit included
    bool output = true;       // level the UART drives
    int overflows = 0;        // timer 1 overflows towards the next bit time
  };

  static constexpr std::uint8_t PortAddress(int port) {
    return static_cast<std::uint8_t>(0x80 + 0x10 * (port & 3));
  }

  // Execution (execute.cc): the handler of each opcode, which returns its
  // machine cycles; kOps holds those that fetch through the bus's ReadCode,
  // then those that fetch from its code block.
  using OpHandler = int (*)(Mcs51&);
  static const std::array<OpHandler, 512> kOps;
  template <std::uint8_t kOp, bool kBlock>
  int Op();
  int Execute() {
    if (code_ != nullptr) return kOps[256 + Fetch<true>()](*this);
    return kOps[Fetch<false>()](*this);
  }
  std::uint8_t Code(std::uint16_t address) {
    return code_ != nullptr ? code_[address & code_mask_] : bus_.ReadCode(address);
  }
  template <bool kBlock>
  std::uint8_t Fetch() {
    const std::uint16_t address = pc_++;
    if constexpr (kBlock) return code_[address & code_mask_];
    return bus_.ReadCode(address);
  }
  std::uint8_t ReadDirect(std::uint8_t address);
  std::uint8_t ReadDirectLatch(std::uint8_t address);  // read-modify-write
  void WriteDirect(std::uint8_t address, std::uint8_t value);
  std::uint8_t ReadIndirect(std::uint8_t address) const;
  void WriteIndirect(std::uint8_t address, std::uint8_t value);
  bool ReadBit(std::uint8_t bit);
  bool ReadBitLatch(std::uint8_t bit);
  void WriteBit(std::uint8_t bit, bool value);
  std::uint8_t& R(int n) { return iram_[(sfr_[sfr::kPsw - 0x80] & sfr::kRs) + n]; }
  std::uint8_t& A() { return sfr_[sfr::kAcc - 0x80]; }
  std::uint8_t& Psw() { return sfr_[sfr::kPsw - 0x80]; }
  bool Carry() const { return (sfr_[sfr::kPsw - 0x80] & sfr::kCy) != 0; }
  void SetCarry(bool c);
  void Add(std::uint8_t value, bool carry_in);
  void Subb(std::uint8_t value);
  void Push(std::uint8_t value);
  std::uint8_t Pop();
  void Jump(std::int8_t rel) { pc_ = static_cast<std::uint16_t>(pc_ + rel); }

  // SFR side effects (mcs51.cc).
  std::uint8_t ReadSfr(std::uint8_t address) const;
  void WriteSfr(std::uint8_t address, std::uint8_t value);

  // Interrupts (mcs51.cc).
  // The sources whose flags ask for an interrupt, as their bits in IE.
  std::uint8_t Requests() const {
    const std::uint8_t tcon = sfr_[sfr::kTcon - 0x80];
    // IE0 (bit 1), IE1 (3) to X0 (0), X1 (2); TF0 (5), TF1 (7) to T0 (1), T1 (3).
    auto asking = static_cast<std::uint8_t>(((tcon >> 1) & (sfr::kX0 | sfr::kX1)) |
                                            ((tcon >> 4) & (sfr::kT0 | sfr::kT1)));
    if (sfr_[sfr::kScon - 0x80] & (sfr::kRi | sfr::kTi)) asking |= sfr::kS0;
    if (config_.second_uart && (sfr_[sfr::kScon1 - 0x80] & (sfr::kRi | sfr::kTi))) {
      asking |= sfr::kS1;
    }
    return asking;
  }
  int PendingVector(int& level) const;
  int StepSlowly();
  void EnterInterrupt(int vector, int level);

  // The rest of Step(repeat_until) once an instruction at `at` jumped to itself.
  std::uint64_t RepeatSelfLoop(std::uint16_t at, std::uint64_t repeat_until);
  // The machine cycles of the next pass of the instruction at `at` when it
  // jumps back to itself and changes nothing but the cycle count and a DJNZ
  // counter (*counter), or of an idle machine cycle; 0 otherwise.
  int SelfLoopCycles(std::uint16_t at, std::uint8_t** counter);

  // Peripherals, per machine cycle (peripherals.cc). They lag the cycle count
  // while nothing the program can read would change: up to calm_until_.
  static constexpr std::uint64_t CycleOf(std::uint64_t clock) {
    return (clock + kClocksPerCycle - 1) / kClocksPerCycle;  // the cycle ending at or after it
  }
  void RunPeripherals(std::uint64_t cycles) {
    cycles_ += cycles;
    if (cycles_ >= calm_until_) SyncPeripherals();
  }
  // Runs the peripherals from peripheral_cycles_ up to cycles_.
  void RunPeripheralsAt();
  // A register or pin that steers the timers, pins or UARTs is about to change:
  // the peripherals catch up under the old values first.
  void Unsettle() {
    SyncPeripherals();
    calm_until_ = 0;
    timers_idle_ = false;
  }
  std::uint64_t NextTiCycle() const;
  bool TimersIdle() const;
  std::uint64_t QuietCycles() const;
  void TickTimers();
  bool CountTimer(int timer, bool counting);
  void TimerOverflow1();
  void UartBitTime(int index, std::uint64_t clock);
  void Transmit(int index, std::uint8_t data);
  void StartTransmit(int index, std::uint8_t data);
  void SetLine(int line, bool level, std::uint64_t clock);
  void UpdateTxdPin(std::uint64_t clock);

  Mcs51Bus& bus_;
  const std::uint8_t* code_ = nullptr;  // the bus's code block, when it has one
  std::uint16_t code_mask_ = 0;
  Mcs51Config config_;
  std::array<std::uint8_t, 256> iram_{};
  std::array<std::uint8_t, 128> sfr_{};
  std::array<std::uint8_t, 4> port_input_{0xFF, 0xFF, 0xFF, 0xFF};
  std::array<Uart, 2> uart_{Uart{sfr::kScon}, Uart{sfr::kScon1}};
  std::array<bool, 2> line_{true, true};
  std::uint8_t txd_latch_ = 1;     // P3.1 latch as the pin shows it (after the instruction)
  bool txd_changed_ = false;       // the P3.1 latch differs from txd_latch_
  std::uint8_t counter_pins_ = 0;  // T0/T1 pin levels at the last machine cycle (bits 0/1)
  std::array<bool, 2> int_pin_{true, true};  // INT0/INT1 levels at the last machine cycle
  std::uint16_t pc_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t peripheral_cycles_ = 0;  // the peripherals have run up to here
  std::array<bool, 2> in_service_{};     // an interrupt of priority 0/1 is being served
  bool hold_interrupts_ = false;         // the last instruction was RETI or wrote IE/IP
  // Until this cycle count the timers, pins and UARTs change nothing the
  // program can read (a sending UART only its line), as far as the registers
  // that steer them stay; 0 once one of those is written.
  std::uint64_t calm_until_ = 0;
  bool timers_idle_ = false;  // TimersIdle() held, and nothing it reads was written since
  TxdObserver txd_observer_;
};

}  // namespace kepdmx33
