// Special function register addresses and bits of the MCS-51 core, including
// the second serial port of the dual-universe card's processor.
#pragma once

#include <cstdint>

namespace kepdmx33::sfr {

// Special function registers live in the direct address space 0x80..0xFF; those at multiples of 8
// (P0, TCON, P1, SCON, P2, IE, P3, IP, SCON1, PSW, ACC, B) are the bit-addressable ones.
inline constexpr std::uint8_t kP0 = 0x80;
inline constexpr std::uint8_t kSp = 0x81;
// DPL and DPH are the low and high bytes of the 16-bit data pointer.
inline constexpr std::uint8_t kDpl = 0x82;
inline constexpr std::uint8_t kDph = 0x83;
inline constexpr std::uint8_t kPcon = 0x87;
inline constexpr std::uint8_t kTcon = 0x88;
inline constexpr std::uint8_t kTmod = 0x89;
// The timer bytes interleave by half, not by timer: TL0, TL1, TH0, TH1 at 0x8A..0x8D.
inline constexpr std::uint8_t kTl0 = 0x8A;
inline constexpr std::uint8_t kTl1 = 0x8B;
inline constexpr std::uint8_t kTh0 = 0x8C;
inline constexpr std::uint8_t kTh1 = 0x8D;
inline constexpr std::uint8_t kP1 = 0x90;
inline constexpr std::uint8_t kScon = 0x98;
inline constexpr std::uint8_t kSbuf = 0x99;
inline constexpr std::uint8_t kP2 = 0xA0;
inline constexpr std::uint8_t kIe = 0xA8;
inline constexpr std::uint8_t kP3 = 0xB0;
inline constexpr std::uint8_t kIp = 0xB8;
inline constexpr std::uint8_t kScon1 = 0xC0;  // second serial port, when configured
// SBUF1 follows SCON1 just as SBUF follows SCON.
inline constexpr std::uint8_t kSbuf1 = 0xC1;
inline constexpr std::uint8_t kPsw = 0xD0;
inline constexpr std::uint8_t kAcc = 0xE0;
inline constexpr std::uint8_t kB = 0xF0;

// PSW
inline constexpr std::uint8_t kCy = 0x80;
inline constexpr std::uint8_t kAc = 0x40;
inline constexpr std::uint8_t kF0 = 0x20;
// A two-bit field in bits 3 and 4 selecting register bank 0..3: (psw & kRs) >> 3 gives the bank,
// e.g. 0x10 gives bank 2.
inline constexpr std::uint8_t kRs = 0x18;
inline constexpr std::uint8_t kOv = 0x04;
inline constexpr std::uint8_t kParity = 0x01;

// PCON
inline constexpr std::uint8_t kSmod = 0x80;
inline constexpr std::uint8_t kPd = 0x02;
inline constexpr std::uint8_t kIdl = 0x01;

// TCON
inline constexpr std::uint8_t kTf1 = 0x80;
inline constexpr std::uint8_t kTr1 = 0x40;
inline constexpr std::uint8_t kTf0 = 0x20;
inline constexpr std::uint8_t kTr0 = 0x10;
inline constexpr std::uint8_t kIe1 = 0x08;
inline constexpr std::uint8_t kIt1 = 0x04;
inline constexpr std::uint8_t kIe0 = 0x02;
inline constexpr std::uint8_t kIt0 = 0x01;

// SCON, SCON1
inline constexpr std::uint8_t kSm0 = 0x80;
inline constexpr std::uint8_t kSm1 = 0x40;
inline constexpr std::uint8_t kSm2 = 0x20;
inline constexpr std::uint8_t kRen = 0x10;
inline constexpr std::uint8_t kTb8 = 0x08;
inline constexpr std::uint8_t kRb8 = 0x04;
// TI and RI are set by the hardware and must be cleared by the program before the next byte is
// flagged.
inline constexpr std::uint8_t kTi = 0x02;
inline constexpr std::uint8_t kRi = 0x01;

// IE (enables) and IP (priorities) share the bit positions of the sources.
inline constexpr std::uint8_t kEa = 0x80;
inline constexpr std::uint8_t kX0 = 0x01;
inline constexpr std::uint8_t kT0 = 0x02;
inline constexpr std::uint8_t kX1 = 0x04;
inline constexpr std::uint8_t kT1 = 0x08;
inline constexpr std::uint8_t kS0 = 0x10;
// The second serial source uses bit 6, so the two serial sources are not adjacent bits.
inline constexpr std::uint8_t kS1 = 0x40;

}  // namespace kepdmx33::sfr
