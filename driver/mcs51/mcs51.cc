// The core's state, its SFRs, the interrupt system and the step loop.
#include "mcs51/mcs51.h"

#include <algorithm>
#include <bit>

namespace kepdmx33 {

namespace {

// The vector of each source by its bit in IE and IP.
constexpr int kVectors[8] = {0x03, 0x0B, 0x13, 0x1B, 0x23, -1, 0x3B, -1};

}  // namespace

Mcs51::Mcs51(Mcs51Bus& bus, Mcs51Config config) : bus_(bus), config_(config) {
  if (const auto block = bus.code_block(); !block.empty()) {
    code_ = block.data();
    code_mask_ = static_cast<std::uint16_t>(block.size() - 1);
  }
  Reset();
}

void Mcs51::Reset() {
  Unsettle();
  sfr_.fill(0);
  for (int port = 0; port < 4; ++port) sfr_[PortAddress(port) - 0x80] = 0xFF;
  sfr_[sfr::kSp - 0x80] = 0x07;
  pc_ = 0;
  in_service_ = {};
  hold_interrupts_ = false;
  for (Uart& u : uart_) {
    u.receive_buffer = 0;
    u.shift = 0;
    u.bit = -1;
    u.frame_bits = 0;
    u.overflows = 0;
    u.output = true;
  }
  const std::uint8_t pins = port_input_[3];
  counter_pins_ = static_cast<std::uint8_t>(((pins >> 4) & 1) | ((pins >> 4) & 2));
  int_pin_ = {(pins & 0x04) != 0, (pins & 0x08) != 0};
  UpdateTxdPin(clocks());
  SetLine(kTxd1, true, clocks());
}

std::uint8_t Mcs51::psw() const {
  return ReadSfr(sfr::kPsw);
}

std::uint16_t Mcs51::dptr() const {
  return static_cast<std::uint16_t>(sfr_[sfr::kDph - 0x80] << 8 | sfr_[sfr::kDpl - 0x80]);
}

std::uint8_t Mcs51::sfr(std::uint8_t address) const {
  return address < 0x80 ? iram_[address] : ReadSfr(address);
}

bool Mcs51::idle() const {
  return (sfr_[sfr::kPcon - 0x80] & sfr::kIdl) != 0;
}

bool Mcs51::powered_down() const {
  return (sfr_[sfr::kPcon - 0x80] & sfr::kPd) != 0;
}

std::uint8_t Mcs51::ReadSfr(std::uint8_t address) const {
  const std::uint8_t stored = sfr_[address - 0x80];
  switch (address) {
    case sfr::kP0:
    case sfr::kP1:
    case sfr::kP2:
    case sfr::kP3:
      return stored & port_input_[(address >> 4) & 3];
    case sfr::kPsw:
      return static_cast<std::uint8_t>((stored & ~sfr::kParity) |
                                       (std::popcount(sfr_[sfr::kAcc - 0x80]) & 1));
    case sfr::kSbuf:
      return uart_[0].receive_buffer;
    case sfr::kSbuf1:
      return config_.second_uart ? uart_[1].receive_buffer : stored;
    default:
      return stored;
  }
}

void Mcs51::WriteSfr(std::uint8_t address, std::uint8_t value) {
  switch (address) {
    case sfr::kSbuf:
      Transmit(0, value);
      return;
    case sfr::kSbuf1:
      if (config_.second_uart) {
        Transmit(1, value);
        return;
      }
      break;
    case sfr::kP3:  // the INT and T pins; TXD follows at the end of the instruction
      if ((value ^ sfr_[address - 0x80]) & 0x3C) Unsettle();
      txd_changed_ = ((value >> 1) & 1) != txd_latch_;
      break;
    case sfr::kScon:  // TI and RI steer nothing the peripherals do
    case sfr::kScon1:
      if ((value ^ sfr_[address - 0x80]) & ~(sfr::kTi | sfr::kRi)) Unsettle();
      break;
    case sfr::kPcon:
    case sfr::kTcon:
    case sfr::kTmod:
      Unsettle();
      break;
    case sfr::kIe:
    case sfr::kIp:
      hold_interrupts_ = true;
      break;
    default:
      break;
  }
  sfr_[address - 0x80] = value;
}

// The vector of the interrupt to take now, -1 when none; level: its priority.
// The polling order INT0, T0, INT1, T1, UART, UART 1 is that of their bits in
// IE, lowest first.
int Mcs51::PendingVector(int& level) const {
  const std::uint8_t ie = sfr_[sfr::kIe - 0x80];
  if (!(ie & sfr::kEa) || in_service_[1]) return -1;
  const std::uint8_t asking = ie & Requests();
  if (!asking) return -1;
  auto take = static_cast<std::uint8_t>(asking & sfr_[sfr::kIp - 0x80]);
  level = 1;
  if (!take) {
    if (in_service_[0]) return -1;
    take = asking;
    level = 0;
  }
  return kVectors[std::countr_zero(take)];
}

void Mcs51::EnterInterrupt(int vector, int level) {
  std::uint8_t& tcon = sfr_[sfr::kTcon - 0x80];
  switch (vector) {
    case 0x03:  // an edge-triggered request is served; a level one lasts while the pin is low
      if (tcon & sfr::kIt0) tcon &= static_cast<std::uint8_t>(~sfr::kIe0);
      break;
    case 0x13:
      if (tcon & sfr::kIt1) tcon &= static_cast<std::uint8_t>(~sfr::kIe1);
      break;
    case 0x0B:
      tcon &= static_cast<std::uint8_t>(~sfr::kTf0);
      break;
    case 0x1B:
      tcon &= static_cast<std::uint8_t>(~sfr::kTf1);
      break;
    default:  // the serial flags stay for the program to clear
      break;
  }
  Push(static_cast<std::uint8_t>(pc_));
  Push(static_cast<std::uint8_t>(pc_ >> 8));
  pc_ = static_cast<std::uint16_t>(vector);
  in_service_[level] = true;
}

int Mcs51::Step() {
  // The usual case: running, no interrupt to take. The timers and UARTs run
  // through the first machine cycle; then the instruction reads and writes;
  // then its remaining cycles run.
  const std::uint8_t ie = sfr_[sfr::kIe - 0x80];
  const bool some_enabled = (ie & sfr::kEa) && (ie & ~sfr::kEa);
  const bool may_interrupt = some_enabled && !hold_interrupts_ && (ie & Requests());
  if (may_interrupt || (sfr_[sfr::kPcon - 0x80] & (sfr::kPd | sfr::kIdl))) return StepSlowly();
  hold_interrupts_ = false;
  RunPeripherals(1);
  const int cycles = Execute();
  RunPeripherals(cycles - 1);
  if (txd_changed_) {
    SyncPeripherals();
    UpdateTxdPin(clocks());
  }
  return cycles;
}

// Step() while powered down or idle, or when an interrupt may be taken; kept
// out of Step() so that its usual case stays small.
[[gnu::noinline]] int Mcs51::StepSlowly() {
  std::uint8_t& pcon = sfr_[sfr::kPcon - 0x80];
  if (pcon & sfr::kPd) {  // the oscillator stops: nothing but Reset goes on
    peripheral_cycles_ = ++cycles_;
    return 1;
  }
  int level = 0;
  const std::uint8_t ie = sfr_[sfr::kIe - 0x80];
  const bool asked = !hold_interrupts_ && (ie & sfr::kEa) && (ie & Requests());
  const int vector = asked ? PendingVector(level) : -1;
  hold_interrupts_ = false;
  RunPeripherals(1);
  int cycles;
  if (vector >= 0) {
    pcon &= static_cast<std::uint8_t>(~sfr::kIdl);
    EnterInterrupt(vector, level);
    cycles = 2;
  } else if (pcon & sfr::kIdl) {
    cycles = 1;
  } else {
    cycles = Execute();
  }
  RunPeripherals(cycles - 1);
  if (txd_changed_) {
    SyncPeripherals();
    UpdateTxdPin(clocks());
  }
  return cycles;
}

std::uint64_t Mcs51::RepeatSelfLoop(std::uint16_t at, std::uint64_t repeat_until) {
  std::uint64_t taken = 0;
  while (pc_ == at && cycles_ < repeat_until && !hold_interrupts_) {
    std::uint8_t* counter = nullptr;
    const int pass = SelfLoopCycles(at, &counter);
    int level = 0;
    if (pass == 0 || PendingVector(level) >= 0) break;
    // Passes that lie wholly before the next change the peripherals make: the
    // loop's condition and the interrupt requests stay as they are now.
    const auto cycles = static_cast<std::uint64_t>(pass);
    std::uint64_t passes =
        std::min(QuietCycles() / cycles, (repeat_until - cycles_ + cycles - 1) / cycles);
    if (counter != nullptr) {
      const std::uint64_t jumps =
          (*counter == 0 ? 256u : *counter) - 1u;  // before it falls through
      passes = std::min(passes, jumps);
    }
    if (passes == 0) {
      taken += static_cast<std::uint64_t>(Step());
      continue;
    }
    RunPeripherals(passes * cycles);
    if (counter != nullptr) *counter = static_cast<std::uint8_t>(*counter - passes);
    taken += passes * cycles;
    // A counter at 1 falls through on the next pass: step it at once rather
    // than decode the loop and check the interrupts and quiet cycles again.
    if (counter != nullptr && *counter == 1 && cycles_ < repeat_until) {
      taken += static_cast<std::uint64_t>(Step());
    }
  }
  return taken;
}

int Mcs51::SelfLoopCycles(std::uint16_t at, std::uint8_t** counter) {
  const std::uint8_t pcon = sfr_[sfr::kPcon - 0x80];
  if (pcon & sfr::kPd) return 0;
  if (pcon & sfr::kIdl) return 1;
  const std::uint8_t op = Code(at);
  const std::uint8_t second = Code(static_cast<std::uint16_t>(at + 1));
  const std::uint8_t third = Code(static_cast<std::uint16_t>(at + 2));
  const bool back_by_2 = second == 0xFE;
  const bool back_by_3 = third == 0xFD;
  bool jumps = false;
  switch (op) {
    case 0x80:  // SJMP .
      jumps = back_by_2;
      break;
    case 0x40:  // JC .
    case 0x50:  // JNC .
      jumps = back_by_2 && Carry() == (op == 0x40);
      break;
    case 0x60:  // JZ .
    case 0x70:  // JNZ .
      jumps = back_by_2 && (A() == 0) == (op == 0x60);
      break;
    case 0x02:  // LJMP
      jumps = (second << 8 | third) == at;
      break;
    case 0x20:  // JB bit,.
    case 0x30:  // JNB bit,.
      jumps = back_by_3 && ReadBit(second) == (op == 0x20);
      break;
    case 0xD5:  // DJNZ dir,. on internal RAM
      if (back_by_3 && second < 0x80) *counter = &iram_[second];
      jumps = *counter != nullptr;
      break;
    default:
      if ((op & 0x1F) == 0x01) {  // AJMP
        const int target = ((at + 2) & 0xF800) | (op & 0xE0) << 3 | second;
        jumps = target == at;
      } else if ((op & 0xF8) == 0xD8 && back_by_2) {  // DJNZ Rn,.
        *counter = &R(op & 7);
        jumps = true;
      }
      break;
  }
  return jumps ? 2 : 0;  // each of them takes 2 machine cycles
}

std::uint64_t Mcs51::RunFor(std::uint64_t cycles) {
  const std::uint64_t start = cycles_;
  while (cycles_ - start < cycles) Step(start + cycles);
  SyncPeripherals();
  return cycles_ - start;
}

void Mcs51::ReceiveSerial(int uart, std::uint16_t frame) {
  if (uart == 1 && !config_.second_uart) return;
  Uart& u = uart_[uart & 1];
  std::uint8_t& scon = sfr_[u.scon_address - 0x80];
  if (!(scon & sfr::kRen) || (scon & sfr::kRi)) return;
  const bool ninth = (frame & 0x100) != 0;
  const int mode = scon >> 6;
  if (mode != 0 && (scon & sfr::kSm2) && !ninth) return;
  u.receive_buffer = static_cast<std::uint8_t>(frame);
  if (mode != 0) {
    scon = static_cast<std::uint8_t>(ninth ? scon | sfr::kRb8 : scon & ~sfr::kRb8);
  }
  scon |= sfr::kRi;
}

}  // namespace kepdmx33
