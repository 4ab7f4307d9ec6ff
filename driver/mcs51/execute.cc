// The instruction set: decode, execute, flags and machine cycles.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "mcs51/mcs51.h"

namespace kepdmx33 {

namespace {

// Machine cycles of each opcode, a row of 16 per high nibble.
constexpr std::uint8_t kCycles[256] = {
    1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00 NOP AJMP LJMP RR INC
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10 JBC ACALL LCALL RRC DEC
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x20 JB AJMP RET RL ADD
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x30 JNB ACALL RETI RLC ADDC
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x40 JC AJMP ORL
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x50 JNC ACALL ANL
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x60 JZ AJMP XRL
    2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x70 JNZ ACALL ORL C JMP MOV #
    2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x80 SJMP AJMP ANL C MOVC DIV MOV dir
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x90 MOV DPTR ACALL MOV bit MOVC SUBB
    2, 2, 1, 2, 4, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xA0 ORL C AJMP MOV C INC DPTR MUL - MOV
    2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xB0 ANL C ACALL CPL CJNE
    2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0 PUSH AJMP CLR SWAP XCH
    2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xD0 POP ACALL SETB DA DJNZ XCHD
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xE0 MOVX AJMP CLR A MOV A
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xF0 MOVX ACALL CPL A MOV
};

constexpr bool IsPort(std::uint8_t address) {
  return address == sfr::kP0 || address == sfr::kP1 || address == sfr::kP2 || address == sfr::kP3;
}

constexpr std::uint8_t BitByte(std::uint8_t bit) {
  return bit < 0x80 ? static_cast<std::uint8_t>(0x20 + (bit >> 3))
                    : static_cast<std::uint8_t>(bit & 0xF8);
}

constexpr std::uint8_t BitMask(std::uint8_t bit) {
  return static_cast<std::uint8_t>(1u << (bit & 7));
}

}  // namespace

std::uint8_t Mcs51::ReadDirect(std::uint8_t address) {
  return address < 0x80 ? iram_[address] : ReadSfr(address);
}

std::uint8_t Mcs51::ReadDirectLatch(std::uint8_t address) {
  if (address < 0x80) return iram_[address];
  return IsPort(address) ? sfr_[address - 0x80] : ReadSfr(address);
}

void Mcs51::WriteDirect(std::uint8_t address, std::uint8_t value) {
  if (address < 0x80) {
    iram_[address] = value;
  } else {
    WriteSfr(address, value);
  }
}

// Without the upper 128 bytes, indirect reads above 0x7F give 0xFF and writes
// there are lost, as on a part that has no RAM at those addresses.
std::uint8_t Mcs51::ReadIndirect(std::uint8_t address) const {
  return address < 0x80 || config_.upper_ram ? iram_[address] : std::uint8_t{0xFF};
}

void Mcs51::WriteIndirect(std::uint8_t address, std::uint8_t value) {
  if (address < 0x80 || config_.upper_ram) iram_[address] = value;
}

bool Mcs51::ReadBit(std::uint8_t bit) {
  return (ReadDirect(BitByte(bit)) & BitMask(bit)) != 0;
}

bool Mcs51::ReadBitLatch(std::uint8_t bit) {
  return (ReadDirectLatch(BitByte(bit)) & BitMask(bit)) != 0;
}

void Mcs51::WriteBit(std::uint8_t bit, bool value) {
  const std::uint8_t address = BitByte(bit);
  const std::uint8_t old = ReadDirectLatch(address);
  WriteDirect(address, static_cast<std::uint8_t>(value ? old | BitMask(bit) : old & ~BitMask(bit)));
}

void Mcs51::SetCarry(bool c) {
  Psw() = static_cast<std::uint8_t>(c ? Psw() | sfr::kCy : Psw() & ~sfr::kCy);
}

void Mcs51::Add(std::uint8_t value, bool carry_in) {
  const int a = A();
  const int c = carry_in ? 1 : 0;
  const int result = a + value + c;
  std::uint8_t psw = Psw() & static_cast<std::uint8_t>(~(sfr::kCy | sfr::kAc | sfr::kOv));
  if (result > 0xFF) psw |= sfr::kCy;
  if ((a & 0x0F) + (value & 0x0F) + c > 0x0F) psw |= sfr::kAc;
  if (~(a ^ value) & (a ^ result) & 0x80) psw |= sfr::kOv;
  Psw() = psw;
  A() = static_cast<std::uint8_t>(result);
}

void Mcs51::Subb(std::uint8_t value) {
  const int a = A();
  const int c = Carry() ? 1 : 0;
  const int result = a - value - c;
  std::uint8_t psw = Psw() & static_cast<std::uint8_t>(~(sfr::kCy | sfr::kAc | sfr::kOv));
  if (result < 0) psw |= sfr::kCy;
  if ((a & 0x0F) < (value & 0x0F) + c) psw |= sfr::kAc;
  if ((a ^ value) & (a ^ result) & 0x80) psw |= sfr::kOv;
  Psw() = psw;
  A() = static_cast<std::uint8_t>(result);
}

void Mcs51::Push(std::uint8_t value) {
  std::uint8_t& sp = sfr_[sfr::kSp - 0x80];
  ++sp;
  WriteIndirect(sp, value);
}

std::uint8_t Mcs51::Pop() {
  std::uint8_t& sp = sfr_[sfr::kSp - 0x80];
  const std::uint8_t value = ReadIndirect(sp);
  --sp;
  return value;
}

// One opcode, decoded at compile time: Execute() calls the handler of the
// opcode it fetched through kOps, so that each handler holds only its own work
// and the operands of a family (Rn, @Ri, the columns 4..F) are constants.
// kBlock: the operands come from the bus's code block, without a call.
template <std::uint8_t kOp, bool kBlock>
int Mcs51::Op() {
  constexpr int lo = kOp & 0x0F;
  constexpr int hi = kOp >> 4;
  constexpr int rn = kOp & 7;  // Rn in the columns 8..F
  constexpr int ri = kOp & 1;  // @Ri in the columns 6, 7 (and MOVX @Ri)

  // The second operand of the regular columns 4..F: #data, direct, @Ri, Rn.
  auto source = [this]() -> std::uint8_t {
    if constexpr (lo == 4) {
      return Fetch<kBlock>();
    } else if constexpr (lo == 5) {
      return ReadDirect(Fetch<kBlock>());
    } else if constexpr (lo == 6 || lo == 7) {
      return ReadIndirect(R(ri));
    } else {
      return R(rn);
    }
  };
  auto long_address = [this]() {
    const std::uint8_t high = Fetch<kBlock>();
    return static_cast<std::uint16_t>(high << 8 | Fetch<kBlock>());
  };
  auto absolute_address = [this]() {
    const std::uint8_t low = Fetch<kBlock>();
    return static_cast<std::uint16_t>((pc_ & 0xF800) | (kOp & 0xE0) << 3 | low);
  };
  auto call = [this](std::uint16_t target) {
    Push(static_cast<std::uint8_t>(pc_));
    Push(static_cast<std::uint8_t>(pc_ >> 8));
    pc_ = target;
  };
  auto xdata_ri = [this]() {
    return static_cast<std::uint16_t>(sfr_[sfr::kP2 - 0x80] << 8 | R(ri));
  };

  if constexpr ((kOp & 0x1F) == 0x01) {  // AJMP
    pc_ = absolute_address();
  } else if constexpr ((kOp & 0x1F) == 0x11) {  // ACALL
    call(absolute_address());
  } else if constexpr (kOp == 0x00 || kOp == 0xA5) {  // NOP; reserved: executes as NOP
  } else if constexpr (kOp == 0x02) {                 // LJMP
    pc_ = long_address();
  } else if constexpr (kOp == 0x12) {  // LCALL
    call(long_address());
  } else if constexpr (kOp == 0x22 || kOp == 0x32) {  // RET, RETI
    const std::uint8_t high = Pop();
    pc_ = static_cast<std::uint16_t>(high << 8 | Pop());
    if constexpr (kOp == 0x32) {
      if (in_service_[1]) {
        in_service_[1] = false;
      } else {
        in_service_[0] = false;
      }
      hold_interrupts_ = true;
    }
  } else if constexpr (kOp == 0x03) {  // RR A
    A() = static_cast<std::uint8_t>(A() >> 1 | A() << 7);
  } else if constexpr (kOp == 0x13) {  // RRC A
    const bool c = A() & 1;
    A() = static_cast<std::uint8_t>(A() >> 1 | (Carry() ? 0x80 : 0));
    SetCarry(c);
  } else if constexpr (kOp == 0x23) {  // RL A
    A() = static_cast<std::uint8_t>(A() << 1 | A() >> 7);
  } else if constexpr (kOp == 0x33) {  // RLC A
    const bool c = A() & 0x80;
    A() = static_cast<std::uint8_t>(A() << 1 | (Carry() ? 1 : 0));
    SetCarry(c);
  } else if constexpr (kOp == 0x10) {  // JBC bit,rel
    const std::uint8_t bit = Fetch<kBlock>();
    const auto offset = static_cast<std::int8_t>(Fetch<kBlock>());
    if (ReadBitLatch(bit)) {
      WriteBit(bit, false);
      Jump(offset);
    }
  } else if constexpr (kOp == 0x20 || kOp == 0x30) {  // JB, JNB bit,rel
    const std::uint8_t bit = Fetch<kBlock>();
    const auto offset = static_cast<std::int8_t>(Fetch<kBlock>());
    if (ReadBit(bit) == (kOp == 0x20)) Jump(offset);
  } else if constexpr (kOp == 0x40 || kOp == 0x50 || kOp == 0x60 || kOp == 0x70 || kOp == 0x80) {
    // JC, JNC, JZ, JNZ, SJMP
    const auto offset = static_cast<std::int8_t>(Fetch<kBlock>());
    bool jump = true;
    if constexpr (kOp == 0x40) jump = Carry();
    if constexpr (kOp == 0x50) jump = !Carry();
    if constexpr (kOp == 0x60) jump = A() == 0;
    if constexpr (kOp == 0x70) jump = A() != 0;
    if (jump) Jump(offset);
  } else if constexpr ((hi == 4 || hi == 5 || hi == 6) && (lo == 2 || lo == 3)) {
    // ORL, ANL, XRL dir,A (column 2) and dir,#data (column 3)
    const std::uint8_t address = Fetch<kBlock>();
    const std::uint8_t value = lo == 3 ? Fetch<kBlock>() : A();
    const std::uint8_t old = ReadDirectLatch(address);
    const std::uint8_t result = hi == 4 ? old | value : hi == 5 ? old & value : old ^ value;
    WriteDirect(address, result);
  } else if constexpr (kOp == 0x72 || kOp == 0xA0 || kOp == 0x82 || kOp == 0xB0) {
    // ORL C,bit; ORL C,/bit; ANL C,bit; ANL C,/bit
    const bool value = ReadBit(Fetch<kBlock>()) != (kOp == 0xA0 || kOp == 0xB0);
    SetCarry(kOp == 0x72 || kOp == 0xA0 ? Carry() || value : Carry() && value);
  } else if constexpr (kOp == 0x92) {  // MOV bit,C
    WriteBit(Fetch<kBlock>(), Carry());
  } else if constexpr (kOp == 0xA2) {  // MOV C,bit
    SetCarry(ReadBit(Fetch<kBlock>()));
  } else if constexpr (kOp == 0xB2) {  // CPL bit
    const std::uint8_t bit = Fetch<kBlock>();
    WriteBit(bit, !ReadBitLatch(bit));
  } else if constexpr (kOp == 0xC2) {  // CLR bit
    WriteBit(Fetch<kBlock>(), false);
  } else if constexpr (kOp == 0xD2) {  // SETB bit
    WriteBit(Fetch<kBlock>(), true);
  } else if constexpr (kOp == 0xB3) {  // CPL C
    SetCarry(!Carry());
  } else if constexpr (kOp == 0xC3) {  // CLR C
    SetCarry(false);
  } else if constexpr (kOp == 0xD3) {  // SETB C
    SetCarry(true);
  } else if constexpr (kOp == 0x73) {  // JMP @A+DPTR
    pc_ = static_cast<std::uint16_t>(A() + dptr());
  } else if constexpr (kOp == 0x83) {  // MOVC A,@A+PC
    A() = bus_.ReadCode(static_cast<std::uint16_t>(A() + pc_));
  } else if constexpr (kOp == 0x93) {  // MOVC A,@A+DPTR
    A() = bus_.ReadCode(static_cast<std::uint16_t>(A() + dptr()));
  } else if constexpr (kOp == 0xA3) {  // INC DPTR
    const std::uint16_t d = static_cast<std::uint16_t>(dptr() + 1);
    sfr_[sfr::kDpl - 0x80] = static_cast<std::uint8_t>(d);
    sfr_[sfr::kDph - 0x80] = static_cast<std::uint8_t>(d >> 8);
  } else if constexpr (kOp == 0x90) {  // MOV DPTR,#data16
    sfr_[sfr::kDph - 0x80] = Fetch<kBlock>();
    sfr_[sfr::kDpl - 0x80] = Fetch<kBlock>();
  } else if constexpr (kOp == 0xE0) {  // MOVX A,@DPTR
    A() = bus_.ReadData(dptr());
  } else if constexpr (kOp == 0xF0) {  // MOVX @DPTR,A
    bus_.WriteData(dptr(), A());
  } else if constexpr (kOp == 0xE2 || kOp == 0xE3) {  // MOVX A,@Ri: P2 gives the high address byte
    A() = bus_.ReadData(xdata_ri());
  } else if constexpr (kOp == 0xF2 || kOp == 0xF3) {  // MOVX @Ri,A
    bus_.WriteData(xdata_ri(), A());
  } else if constexpr (kOp == 0x84) {  // DIV AB: by zero sets OV and leaves A and B
    const std::uint8_t a = A();
    const std::uint8_t b = sfr_[sfr::kB - 0x80];
    Psw() &= static_cast<std::uint8_t>(~(sfr::kCy | sfr::kOv));
    if (b == 0) {
      Psw() |= sfr::kOv;
    } else {
      A() = static_cast<std::uint8_t>(a / b);
      sfr_[sfr::kB - 0x80] = static_cast<std::uint8_t>(a % b);
    }
  } else if constexpr (kOp == 0xA4) {  // MUL AB
    const unsigned product = unsigned{A()} * sfr_[sfr::kB - 0x80];
    A() = static_cast<std::uint8_t>(product);
    sfr_[sfr::kB - 0x80] = static_cast<std::uint8_t>(product >> 8);
    Psw() &= static_cast<std::uint8_t>(~(sfr::kCy | sfr::kOv));
    if (product > 0xFF) Psw() |= sfr::kOv;
  } else if constexpr (kOp == 0x85) {  // MOV dir,dir (source first)
    const std::uint8_t from = Fetch<kBlock>();
    const std::uint8_t value = ReadDirect(from);
    WriteDirect(Fetch<kBlock>(), value);
  } else if constexpr (kOp == 0x75) {  // MOV dir,#data
    const std::uint8_t address = Fetch<kBlock>();
    WriteDirect(address, Fetch<kBlock>());
  } else if constexpr (kOp == 0xC0) {  // PUSH dir
    Push(ReadDirect(Fetch<kBlock>()));
  } else if constexpr (kOp == 0xD0) {  // POP dir
    const std::uint8_t address = Fetch<kBlock>();
    WriteDirect(address, Pop());
  } else if constexpr (kOp == 0xC4) {  // SWAP A
    A() = static_cast<std::uint8_t>(A() << 4 | A() >> 4);
  } else if constexpr (kOp == 0xD4) {  // DA A
    int a = A();
    bool c = Carry();
    if ((a & 0x0F) > 9 || (Psw() & sfr::kAc)) {
      a += 6;
      if (a > 0xFF) c = true;
      a &= 0xFF;
    }
    if ((a >> 4) > 9 || c) {
      a += 0x60;
      if (a > 0xFF) c = true;
      a &= 0xFF;
    }
    A() = static_cast<std::uint8_t>(a);
    SetCarry(c);
  } else if constexpr (kOp == 0xD5) {  // DJNZ dir,rel
    const std::uint8_t address = Fetch<kBlock>();
    const auto offset = static_cast<std::int8_t>(Fetch<kBlock>());
    const std::uint8_t value = static_cast<std::uint8_t>(ReadDirectLatch(address) - 1);
    WriteDirect(address, value);
    if (value != 0) Jump(offset);
  } else if constexpr (kOp == 0xD6 || kOp == 0xD7) {  // XCHD A,@Ri
    const std::uint8_t address = R(ri);
    const std::uint8_t m = ReadIndirect(address);
    WriteIndirect(address, static_cast<std::uint8_t>((m & 0xF0) | (A() & 0x0F)));
    A() = static_cast<std::uint8_t>((A() & 0xF0) | (m & 0x0F));
  } else if constexpr (kOp == 0xE4) {  // CLR A
    A() = 0;
  } else if constexpr (kOp == 0xF4) {  // CPL A
    A() = static_cast<std::uint8_t>(~A());
  } else if constexpr (hi <= 1) {
    // The regular columns 4..F from here on: the operand is A (4), direct (5),
    // @Ri (6, 7) or Rn. INC, DEC:
    constexpr int step = hi == 0 ? 1 : -1;
    if constexpr (lo == 4) {
      A() = static_cast<std::uint8_t>(A() + step);
    } else if constexpr (lo == 5) {
      const std::uint8_t address = Fetch<kBlock>();
      WriteDirect(address, static_cast<std::uint8_t>(ReadDirectLatch(address) + step));
    } else if constexpr (lo < 8) {
      const std::uint8_t address = R(ri);
      WriteIndirect(address, static_cast<std::uint8_t>(ReadIndirect(address) + step));
    } else {
      R(rn) = static_cast<std::uint8_t>(R(rn) + step);
    }
  } else if constexpr (hi == 0x2) {  // ADD A,src
    Add(source(), false);
  } else if constexpr (hi == 0x3) {  // ADDC A,src
    Add(source(), Carry());
  } else if constexpr (hi == 0x4) {  // ORL A,src
    A() = static_cast<std::uint8_t>(A() | source());
  } else if constexpr (hi == 0x5) {  // ANL A,src
    A() = static_cast<std::uint8_t>(A() & source());
  } else if constexpr (hi == 0x6) {  // XRL A,src
    A() = static_cast<std::uint8_t>(A() ^ source());
  } else if constexpr (hi == 0x7) {  // MOV dst,#data (A, @Ri, Rn)
    const std::uint8_t value = Fetch<kBlock>();
    if constexpr (lo == 4) {
      A() = value;
    } else if constexpr (lo < 8) {
      WriteIndirect(R(ri), value);
    } else {
      R(rn) = value;
    }
  } else if constexpr (hi == 0x8) {  // MOV dir,src (@Ri, Rn)
    const std::uint8_t address = Fetch<kBlock>();
    if constexpr (lo < 8) {
      WriteDirect(address, ReadIndirect(R(ri)));
    } else {
      WriteDirect(address, R(rn));
    }
  } else if constexpr (hi == 0x9) {  // SUBB A,src
    Subb(source());
  } else if constexpr (hi == 0xA) {  // MOV dst,dir (@Ri, Rn)
    const std::uint8_t value = ReadDirect(Fetch<kBlock>());
    if constexpr (lo < 8) {
      WriteIndirect(R(ri), value);
    } else {
      R(rn) = value;
    }
  } else if constexpr (hi == 0xB) {  // CJNE A,#data / A,dir / @Ri,#data / Rn,#data
    std::uint8_t left;
    std::uint8_t right;
    if constexpr (lo == 4) {
      left = A();
      right = Fetch<kBlock>();
    } else if constexpr (lo == 5) {
      left = A();
      right = ReadDirect(Fetch<kBlock>());
    } else {
      left = source();
      right = Fetch<kBlock>();
    }
    const auto offset = static_cast<std::int8_t>(Fetch<kBlock>());
    SetCarry(left < right);
    if (left != right) Jump(offset);
  } else if constexpr (hi == 0xC) {  // XCH A,src (dir, @Ri, Rn)
    const std::uint8_t a = A();
    if constexpr (lo == 5) {
      const std::uint8_t address = Fetch<kBlock>();
      A() = ReadDirect(address);
      WriteDirect(address, a);
    } else if constexpr (lo < 8) {
      const std::uint8_t address = R(ri);
      A() = ReadIndirect(address);
      WriteIndirect(address, a);
    } else {
      A() = R(rn);
      R(rn) = a;
    }
  } else if constexpr (hi == 0xD) {  // DJNZ Rn,rel
    const auto offset = static_cast<std::int8_t>(Fetch<kBlock>());
    if (--R(rn) != 0) Jump(offset);
  } else if constexpr (hi == 0xE) {  // MOV A,src (dir, @Ri, Rn)
    A() = source();
  } else {  // 0xF: MOV dst,A (dir, @Ri, Rn)
    static_assert(hi == 0xF);
    if constexpr (lo == 5) {
      WriteDirect(Fetch<kBlock>(), A());
    } else if constexpr (lo < 8) {
      WriteIndirect(R(ri), A());
    } else {
      R(rn) = A();
    }
  }
  return kCycles[kOp];
}

const std::array<Mcs51::OpHandler, 512> Mcs51::kOps =
    []<std::size_t... kOp>(std::index_sequence<kOp...>) {
  return std::array<OpHandler, 512>{
      [](Mcs51& m) { return m.Op<static_cast<std::uint8_t>(kOp), false>(); }...,
      [](Mcs51& m) { return m.Op<static_cast<std::uint8_t>(kOp), true>(); }...};
}
(std::make_index_sequence<256>{});

}  // namespace kepdmx33
