// The instruction set: decode, execute, flags and machine cycles.
#include <cstdint>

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
  return IsPort(address) ? sfr_[address - 0x80] : ReadDirect(address);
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

int Mcs51::Execute() {
  const std::uint8_t op = Fetch();
  const int lo = op & 0x0F;
  const int hi = op >> 4;

  // The second operand of the regular columns 4..F: #data, direct, @Ri, Rn.
  auto source = [&]() -> std::uint8_t {
    if (lo == 4) return Fetch();
    if (lo == 5) return ReadDirect(Fetch());
    if (lo < 8) return ReadIndirect(R(lo & 1));
    return R(lo & 7);
  };
  auto rel = [&]() { return static_cast<std::int8_t>(Fetch()); };
  auto long_address = [&]() {
    const std::uint8_t high = Fetch();
    return static_cast<std::uint16_t>(high << 8 | Fetch());
  };
  auto absolute_address = [&]() {
    const std::uint8_t low = Fetch();
    return static_cast<std::uint16_t>((pc_ & 0xF800) | (op & 0xE0) << 3 | low);
  };
  auto call = [&](std::uint16_t target) {
    Push(static_cast<std::uint8_t>(pc_));
    Push(static_cast<std::uint8_t>(pc_ >> 8));
    pc_ = target;
  };
  auto xdata_ri = [&]() {
    return static_cast<std::uint16_t>(sfr_[sfr::kP2 - 0x80] << 8 | R(op & 1));
  };

  if ((op & 0x1F) == 0x01) {
    pc_ = absolute_address();  // AJMP
    return kCycles[op];
  }
  if ((op & 0x1F) == 0x11) {
    call(absolute_address());  // ACALL
    return kCycles[op];
  }

  bool regular = false;
  switch (op) {
    case 0x00:  // NOP
    case 0xA5:  // reserved: executes as NOP
      break;
    case 0x02:  // LJMP
      pc_ = long_address();
      break;
    case 0x12:  // LCALL
      call(long_address());
      break;
    case 0x22:    // RET
    case 0x32: {  // RETI
      const std::uint8_t high = Pop();
      pc_ = static_cast<std::uint16_t>(high << 8 | Pop());
      if (op == 0x32) {
        if (in_service_[1]) {
          in_service_[1] = false;
        } else {
          in_service_[0] = false;
        }
        hold_interrupts_ = true;
      }
      break;
    }
    case 0x03:  // RR A
      A() = static_cast<std::uint8_t>(A() >> 1 | A() << 7);
      break;
    case 0x13: {  // RRC A
      const bool c = A() & 1;
      A() = static_cast<std::uint8_t>(A() >> 1 | (Carry() ? 0x80 : 0));
      SetCarry(c);
      break;
    }
    case 0x23:  // RL A
      A() = static_cast<std::uint8_t>(A() << 1 | A() >> 7);
      break;
    case 0x33: {  // RLC A
      const bool c = A() & 0x80;
      A() = static_cast<std::uint8_t>(A() << 1 | (Carry() ? 1 : 0));
      SetCarry(c);
      break;
    }
    case 0x10: {  // JBC bit,rel
      const std::uint8_t bit = Fetch();
      const std::int8_t offset = rel();
      if (ReadBitLatch(bit)) {
        WriteBit(bit, false);
        Jump(offset);
      }
      break;
    }
    case 0x20:    // JB bit,rel
    case 0x30: {  // JNB bit,rel
      const std::uint8_t bit = Fetch();
      const std::int8_t offset = rel();
      if (ReadBit(bit) == (op == 0x20)) Jump(offset);
      break;
    }
    case 0x40:    // JC
    case 0x50:    // JNC
    case 0x60:    // JZ
    case 0x70:    // JNZ
    case 0x80: {  // SJMP
      const std::int8_t offset = rel();
      const bool jump = op == 0x40   ? Carry()
                        : op == 0x50 ? !Carry()
                        : op == 0x60 ? A() == 0
                        : op == 0x70 ? A() != 0
                                     : true;
      if (jump) Jump(offset);
      break;
    }
    case 0x42:    // ORL dir,A
    case 0x52:    // ANL dir,A
    case 0x62:    // XRL dir,A
    case 0x43:    // ORL dir,#data
    case 0x53:    // ANL dir,#data
    case 0x63: {  // XRL dir,#data
      const std::uint8_t address = Fetch();
      const std::uint8_t value = (op & 1) ? Fetch() : A();
      const std::uint8_t old = ReadDirectLatch(address);
      const std::uint8_t result = hi == 4 ? old | value : hi == 5 ? old & value : old ^ value;
      WriteDirect(address, result);
      break;
    }
    case 0x72:    // ORL C,bit
    case 0xA0:    // ORL C,/bit
    case 0x82:    // ANL C,bit
    case 0xB0: {  // ANL C,/bit
      const bool value = ReadBit(Fetch()) != (op == 0xA0 || op == 0xB0);
      SetCarry(op == 0x72 || op == 0xA0 ? Carry() || value : Carry() && value);
      break;
    }
    case 0x92:  // MOV bit,C
      WriteBit(Fetch(), Carry());
      break;
    case 0xA2:  // MOV C,bit
      SetCarry(ReadBit(Fetch()));
      break;
    case 0xB2: {  // CPL bit
      const std::uint8_t bit = Fetch();
      WriteBit(bit, !ReadBitLatch(bit));
      break;
    }
    case 0xC2:  // CLR bit
      WriteBit(Fetch(), false);
      break;
    case 0xD2:  // SETB bit
      WriteBit(Fetch(), true);
      break;
    case 0xB3:  // CPL C
      SetCarry(!Carry());
      break;
    case 0xC3:  // CLR C
      SetCarry(false);
      break;
    case 0xD3:  // SETB C
      SetCarry(true);
      break;
    case 0x73:  // JMP @A+DPTR
      pc_ = static_cast<std::uint16_t>(A() + dptr());
      break;
    case 0x83:  // MOVC A,@A+PC
      A() = bus_.ReadCode(static_cast<std::uint16_t>(A() + pc_));
      break;
    case 0x93:  // MOVC A,@A+DPTR
      A() = bus_.ReadCode(static_cast<std::uint16_t>(A() + dptr()));
      break;
    case 0xA3: {  // INC DPTR
      const std::uint16_t d = static_cast<std::uint16_t>(dptr() + 1);
      sfr_[sfr::kDpl - 0x80] = static_cast<std::uint8_t>(d);
      sfr_[sfr::kDph - 0x80] = static_cast<std::uint8_t>(d >> 8);
      break;
    }
    case 0x90:  // MOV DPTR,#data16
      sfr_[sfr::kDph - 0x80] = Fetch();
      sfr_[sfr::kDpl - 0x80] = Fetch();
      break;
    case 0xE0:  // MOVX A,@DPTR
      A() = bus_.ReadData(dptr());
      break;
    case 0xF0:  // MOVX @DPTR,A
      bus_.WriteData(dptr(), A());
      break;
    case 0xE2:  // MOVX A,@Ri: P2 gives the high address byte
    case 0xE3:
      A() = bus_.ReadData(xdata_ri());
      break;
    case 0xF2:  // MOVX @Ri,A
    case 0xF3:
      bus_.WriteData(xdata_ri(), A());
      break;
    case 0x84: {  // DIV AB: by zero sets OV and leaves A and B
      const std::uint8_t a = A();
      const std::uint8_t b = sfr_[sfr::kB - 0x80];
      Psw() &= static_cast<std::uint8_t>(~(sfr::kCy | sfr::kOv));
      if (b == 0) {
        Psw() |= sfr::kOv;
      } else {
        A() = static_cast<std::uint8_t>(a / b);
        sfr_[sfr::kB - 0x80] = static_cast<std::uint8_t>(a % b);
      }
      break;
    }
    case 0xA4: {  // MUL AB
      const unsigned product = unsigned{A()} * sfr_[sfr::kB - 0x80];
      A() = static_cast<std::uint8_t>(product);
      sfr_[sfr::kB - 0x80] = static_cast<std::uint8_t>(product >> 8);
      Psw() &= static_cast<std::uint8_t>(~(sfr::kCy | sfr::kOv));
      if (product > 0xFF) Psw() |= sfr::kOv;
      break;
    }
    case 0x85: {  // MOV dir,dir (source first)
      const std::uint8_t from = Fetch();
      const std::uint8_t value = ReadDirect(from);
      WriteDirect(Fetch(), value);
      break;
    }
    case 0x75: {  // MOV dir,#data
      const std::uint8_t address = Fetch();
      WriteDirect(address, Fetch());
      break;
    }
    case 0xC0:  // PUSH dir
      Push(ReadDirect(Fetch()));
      break;
    case 0xD0: {  // POP dir
      const std::uint8_t address = Fetch();
      WriteDirect(address, Pop());
      break;
    }
    case 0xC4:  // SWAP A
      A() = static_cast<std::uint8_t>(A() << 4 | A() >> 4);
      break;
    case 0xD4: {  // DA A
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
      break;
    }
    case 0xD5: {  // DJNZ dir,rel
      const std::uint8_t address = Fetch();
      const std::int8_t offset = rel();
      const std::uint8_t value = static_cast<std::uint8_t>(ReadDirectLatch(address) - 1);
      WriteDirect(address, value);
      if (value != 0) Jump(offset);
      break;
    }
    case 0xD6:  // XCHD A,@Ri
    case 0xD7: {
      const std::uint8_t address = R(op & 1);
      const std::uint8_t m = ReadIndirect(address);
      WriteIndirect(address, static_cast<std::uint8_t>((m & 0xF0) | (A() & 0x0F)));
      A() = static_cast<std::uint8_t>((A() & 0xF0) | (m & 0x0F));
      break;
    }
    case 0xE4:  // CLR A
      A() = 0;
      break;
    case 0xF4:  // CPL A
      A() = static_cast<std::uint8_t>(~A());
      break;
    default:
      regular = true;
      break;
  }
  if (!regular) return kCycles[op];

  // The regular columns 4..F: the operand is A (4), direct (5), @Ri (6, 7) or Rn.
  switch (hi) {
    case 0x0:    // INC
    case 0x1: {  // DEC
      const int step = hi == 0 ? 1 : -1;
      if (lo == 4) {
        A() = static_cast<std::uint8_t>(A() + step);
      } else if (lo == 5) {
        const std::uint8_t address = Fetch();
        WriteDirect(address, static_cast<std::uint8_t>(ReadDirectLatch(address) + step));
      } else if (lo < 8) {
        const std::uint8_t address = R(lo & 1);
        WriteIndirect(address, static_cast<std::uint8_t>(ReadIndirect(address) + step));
      } else {
        R(lo & 7) = static_cast<std::uint8_t>(R(lo & 7) + step);
      }
      break;
    }
    case 0x2:  // ADD A,src
      Add(source(), false);
      break;
    case 0x3:  // ADDC A,src
      Add(source(), Carry());
      break;
    case 0x4:  // ORL A,src
      A() = static_cast<std::uint8_t>(A() | source());
      break;
    case 0x5:  // ANL A,src
      A() = static_cast<std::uint8_t>(A() & source());
      break;
    case 0x6:  // XRL A,src
      A() = static_cast<std::uint8_t>(A() ^ source());
      break;
    case 0x7: {  // MOV dst,#data (A, @Ri, Rn)
      const std::uint8_t value = Fetch();
      if (lo == 4) {
        A() = value;
      } else if (lo < 8) {
        WriteIndirect(R(lo & 1), value);
      } else {
        R(lo & 7) = value;
      }
      break;
    }
    case 0x8: {  // MOV dir,src (@Ri, Rn)
      const std::uint8_t address = Fetch();
      WriteDirect(address, lo < 8 ? ReadIndirect(R(lo & 1)) : R(lo & 7));
      break;
    }
    case 0x9:  // SUBB A,src
      Subb(source());
      break;
    case 0xA: {  // MOV dst,dir (@Ri, Rn)
      const std::uint8_t value = ReadDirect(Fetch());
      if (lo < 8) {
        WriteIndirect(R(lo & 1), value);
      } else {
        R(lo & 7) = value;
      }
      break;
    }
    case 0xB: {  // CJNE A,#data / A,dir / @Ri,#data / Rn,#data
      std::uint8_t left;
      std::uint8_t right;
      if (lo == 4) {
        left = A();
        right = Fetch();
      } else if (lo == 5) {
        left = A();
        right = ReadDirect(Fetch());
      } else {
        left = lo < 8 ? ReadIndirect(R(lo & 1)) : R(lo & 7);
        right = Fetch();
      }
      const std::int8_t offset = rel();
      SetCarry(left < right);
      if (left != right) Jump(offset);
      break;
    }
    case 0xC: {  // XCH A,src (dir, @Ri, Rn)
      const std::uint8_t a = A();
      if (lo == 5) {
        const std::uint8_t address = Fetch();
        A() = ReadDirect(address);
        WriteDirect(address, a);
      } else if (lo < 8) {
        const std::uint8_t address = R(lo & 1);
        A() = ReadIndirect(address);
        WriteIndirect(address, a);
      } else {
        A() = R(lo & 7);
        R(lo & 7) = a;
      }
      break;
    }
    case 0xD: {  // DJNZ Rn,rel
      const std::int8_t offset = rel();
      if (--R(lo & 7) != 0) Jump(offset);
      break;
    }
    case 0xE:  // MOV A,src (dir, @Ri, Rn)
      A() = source();
      break;
    case 0xF: {  // MOV dst,A (dir, @Ri, Rn)
      if (lo == 5) {
        WriteDirect(Fetch(), A());
      } else if (lo < 8) {
        WriteIndirect(R(lo & 1), A());
      } else {
        R(lo & 7) = A();
      }
      break;
    }
    default:
      break;
  }
  return kCycles[op];
}

}  // namespace kepdmx33
