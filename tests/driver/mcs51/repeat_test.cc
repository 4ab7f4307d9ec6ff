// Step(repeat_until), which skips over the passes of a loop that jumps to itself
// while nothing else happens, against plain Step(): two cores run the same
// program, one each way, and must agree at every stop on the cycle count, PC,
// internal RAM, SFRs and every line change with the cycle it was reported in.
// The stops fall at uneven cycles so that repetitions are cut at all phases.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "card_map.h"
#include "firmware_images.h"
#include "mcs51/mcs51.h"

namespace kepdmx33 {
namespace {

namespace fw = kepdmx::firmware;
namespace card = kepdmx::card;

struct Change {
  int line;
  std::uint64_t clock;
  bool level;
  std::uint64_t cycles;  // the core's count when it reported the change
  bool operator==(const Change&) const = default;
};

class Core {
 public:
  explicit Core(Mcs51Config config) : bus_(memory_), cpu_(bus_, config) {
    cpu_.OnTxd([this](int line, std::uint64_t clock, bool level) {
      changes_.push_back({line, clock, level, cpu_.cycles()});
    });
  }
  std::array<std::uint8_t, card::kWindowSize>& memory() { return memory_; }
  Mcs51& cpu() { return cpu_; }
  const std::vector<Change>& changes() const { return changes_; }

 private:
  std::array<std::uint8_t, card::kWindowSize> memory_{};
  Mcs51WindowBus bus_;
  Mcs51 cpu_;
  std::vector<Change> changes_;
};

struct Program {
  const char* name;
  Mcs51Config config;
  std::function<void(Core&)> load;
  std::uint64_t cycles;                            // how long to run
  std::function<void(Core&, int stop)> at_stop{};  // inputs given at a stop, to both cores
  bool uses_timers = false;
};

void Put(Core& core, std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) core.memory()[at++] = b;
}

// An image with its parameter block and levels, loaded by Image.
struct ImageLoad {
  std::string_view image;
  std::uint8_t type;
  std::array<std::uint8_t, 9> rows;
};

const ImageLoad kA12Load{
    fw::kFirmwareA12, card::kTypeA12, {50, 0, 20, 24, 0, card::kHardRepeat, 3, 0, 0}};
const ImageLoad kA16Load{
    fw::kFirmwareA16, card::kTypeA16, {67, 0, 10, 40, 0, card::kHardRepeat, 4, 0, 0}};
const ImageLoad kD2Load{
    fw::kFirmwareD2, card::kTypeD2, {67, 0, 0, 30, 0, card::kD2HardRepeat, 0, 0, 0}};

// Refers to a load that lives as long as the program.
std::function<void(Core&)> Image(const ImageLoad& load) {
  return [&load](Core& core) {
    for (int k = 0; k < fw::ImageSize(load.image); ++k)
      core.memory()[k] = fw::DecodePair(load.image, k);
    for (int r = 0; r < 9; ++r) core.memory()[card::kParamBlock + r] = load.rows[r];
    for (int k = 0; k < 2 * card::kChannels; ++k)
      core.memory()[card::kOutput + k] = static_cast<std::uint8_t>(k * 7 + 3);
    core.cpu().SetPortInput(1, load.type);
  };
}

// Timer 0's registers and flag, which the comparison may leave out.
bool TimerZero(std::uint8_t address) {
  return address == sfr::kTcon || address == sfr::kTmod || address == sfr::kTl0 ||
         address == sfr::kTh0;
}

void ExpectSame(Core& stepped, Core& repeated, const char* where, bool but_timer0 = false) {
  SCOPED_TRACE(where);
  Mcs51& a = stepped.cpu();
  Mcs51& b = repeated.cpu();
  a.SyncPeripherals();  // the line changes still due
  b.SyncPeripherals();
  ASSERT_EQ(a.cycles(), b.cycles());
  ASSERT_EQ(a.pc(), b.pc());
  for (int address = 0; address < 256; ++address) {
    const auto at = static_cast<std::uint8_t>(address);
    ASSERT_EQ(a.iram(at), b.iram(at)) << "iram " << address;
    if (address >= 0x80 && !(but_timer0 && TimerZero(at))) {
      ASSERT_EQ(a.sfr(at), b.sfr(at)) << "sfr " << address;
    }
  }
  for (int port = 0; port < 4; ++port) ASSERT_EQ(a.port_latch(port), b.port_latch(port));
  ASSERT_EQ(a.idle(), b.idle());
  ASSERT_EQ(stepped.changes(), repeated.changes());
}

std::vector<Program> Programs() {
  return {
      {"A12 card in hardware repeat: software bit timing, DJNZ delays",
       {12'000'000},
       Image(kA12Load),
       60'000},
      {"A16 card sending through UART 0 in mode 2", {16'000'000}, Image(kA16Load), 60'000},
      {"D2 card: both UARTs sending, their interrupts, frames received on both",
       {16'000'000, /*second_uart=*/true},
       Image(kD2Load),
       80'000,
       [](Core& core, int stop) {
         if (stop % 3 == 0) core.cpu().ReceiveSerial(stop % 2, stop % 7 == 0 ? 0x000 : 0x100);
       }},
      {"timer 0 auto-reload interrupts a SJMP .; the handler flips TXD",
       {12'000'000},
       [](Core& core) {
         Put(core, 0x00, {0x02, 0x00, 0x40});
         Put(core, 0x0B, {0xB2, 0xB1, 0x32});  // CPL P3.1; RETI
         Put(core, 0x40,
             {0x75, 0x89, 0x02,  // MOV TMOD,#2
              0x75, 0x8C, 0x9C,  // MOV TH0,#0x9C
              0x75, 0xA8, 0x82,  // MOV IE,#0x82
              0xD2, 0x8C,        // SETB TR0
              0x80, 0xFE});      // SJMP .
       },
       5'000,
       nullptr,
       /*uses_timers=*/true},
      {"idle until timer 1 overflows, then a DJNZ R7,. from 0 (256 passes)",
       {12'000'000},
       [](Core& core) {
         Put(core, 0x00, {0x02, 0x00, 0x40});
         Put(core, 0x1B,
             {0xC2, 0x8E,                    // CLR TR1
              0x75, 0x8D, 0xFE,              // MOV TH1,#0xFE
              0x32});                        // RETI
         Put(core, 0x40, {0x75, 0x89, 0x10,  // MOV TMOD,#0x10: timer 1, 16 bits
                          0x75, 0x8D, 0xFE,  // MOV TH1,#0xFE
                          0x75, 0xA8, 0x88,  // MOV IE,#0x88
                          0xD2, 0x8E,        // SETB TR1
                          0x43, 0x87, 0x01,  // ORL PCON,#1: idle
                          0x7F, 0x00,        // MOV R7,#0
                          0xDF, 0xFE,        // DJNZ R7,.
                          0xB2, 0xB1,        // CPL P3.1
                          0x80, 0xF3});      // SJMP back to SETB TR1
       },
       8'000,
       nullptr,
       /*uses_timers=*/true},
      {"UART 0 in mode 1 on timer 1 and in mode 0, polled with JNB TI,.",
       {12'000'000},
       [](Core& core) {
         Put(core, 0x00, {0x75, 0x89, 0x20,  // MOV TMOD,#0x20: timer 1 auto-reload
                          0x75, 0x8D, 0xFE,  // MOV TH1,#0xFE
                          0xD2, 0x8E,        // SETB TR1
                          0x75, 0x98, 0x40,  // MOV SCON,#0x40: mode 1
                          0x75, 0x99, 0x5A,  // MOV SBUF,#0x5A
                          0x30, 0x99, 0xFD,  // JNB TI,.
                          0xC2, 0x99,        // CLR TI
                          0x75, 0x98, 0x00,  // MOV SCON,#0: mode 0
                          0x75, 0x99, 0xA5,  // MOV SBUF,#0xA5
                          0x30, 0x99, 0xFD,  // JNB TI,.
                          0xC2, 0x99,        // CLR TI
                          0x80, 0xE8});      // SJMP back to mode 1
       },
       6'000,
       nullptr,
       /*uses_timers=*/true},
      {"UART 0 at fosc/32 and UART 1 at fosc/64 in mode 2 under a DJNZ dir,. and JB",
       {16'000'000, /*second_uart=*/true},
       [](Core& core) {
         Put(core, 0x00, {0x75, 0x87, 0x80,  // MOV PCON,#0x80: SMOD
                          0x75, 0x98, 0x80,  // MOV SCON,#0x80
                          0x75, 0xC0, 0x80,  // MOV SCON1,#0x80
                          0x75, 0x99, 0x33,  // MOV SBUF,#0x33
                          0x75, 0xC1, 0xCC,  // MOV SBUF1,#0xCC
                          0x75, 0x30, 0x05,  // MOV 0x30,#5
                          0xD5, 0x30, 0xFD,  // DJNZ 0x30,.
                          0x20, 0x99, 0x02,  // JB TI,+2
                          0x80, 0xFB,        // SJMP back to JB
                          0xC2, 0x99,        // CLR TI
                          0x30, 0xC1, 0xFD,  // JNB TI1,.
                          0xC2, 0xC1,        // CLR TI1
                          0x80, 0xE6});      // SJMP back to the SBUF writes
       },
       6'000},
      {"TXD's latch cleared and set again while UART 0 sends a byte in mode 2",
       {16'000'000},
       [](Core& core) {
         Put(core, 0x00, {0x75, 0x98, 0x80,  // MOV SCON,#0x80
                          0x75, 0x99, 0x55,  // MOV SBUF,#0x55
                          0x7F, 0x03,        // MOV R7,#3
                          0xDF, 0xFE,        // DJNZ R7,.
                          0xB2, 0xB1,        // CPL P3.1: low within the byte
                          0x7F, 0x02,        // MOV R7,#2
                          0xDF, 0xFE,        // DJNZ R7,.
                          0xB2, 0xB1,        // CPL P3.1: high again
                          0x30, 0x99, 0xFD,  // JNB TI,.
                          0xC2, 0x99,        // CLR TI
                          0x80, 0xEA});      // SJMP back to the SBUF write
       },
       4'000},
      {"INT0 held low with a level-triggered request; JNC . waits for it",
       {12'000'000},
       [](Core& core) {
         Put(core, 0x00, {0x02, 0x00, 0x40});
         Put(core, 0x03, {0xD3, 0xB2, 0xB1, 0x32});  // SETB C; CPL P3.1; RETI
         Put(core, 0x40,
             {0x75, 0xA8, 0x81,  // MOV IE,#0x81
              0x50, 0xFE,        // JNC .
              0xC3,              // CLR C
              0x80, 0xFB});      // SJMP back to JNC
       },
       3'000,
       [](Core& core, int stop) {
         core.cpu().SetPortInput(3, stop % 4 == 1 ? 0xFB : 0xFF);
         if (stop % 4 == 0) core.cpu().set_sfr(sfr::kIe, 0x81);
         if (stop % 4 == 3) core.cpu().set_sfr(sfr::kIe, 0);
       }},
  };
}

TEST(Mcs51Repeat, SkippingSelfLoopsChangesNothingButTheWork) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    Core stepped(p.config);
    Core repeated(p.config);
    p.load(stepped);
    p.load(repeated);
    std::uint64_t until = 0;
    for (int stop = 0; until < p.cycles; ++stop) {
      until += 1 + static_cast<std::uint64_t>(stop * 37 % 450);
      while (stepped.cpu().cycles() < until) stepped.cpu().Step();
      while (repeated.cpu().cycles() < until) repeated.cpu().Step(until);
      ExpectSame(stepped, repeated, "at a stop");
      if (HasFatalFailure()) return;
      if (p.at_stop) {
        p.at_stop(stepped, stop);
        p.at_stop(repeated, stop);
      }
    }
    EXPECT_FALSE(stepped.changes().empty()) << "the program drove no line";
    EXPECT_EQ(stepped.memory(), repeated.memory());
  }
}

// While no timer counts, the peripherals go from one UART bit boundary to the
// next instead of machine cycle by machine cycle. Timer 0 counting in the
// background, which none of the programs reads, keeps them going cycle by
// cycle: apart from timer 0, everything must come out the same.
TEST(Mcs51Repeat, UartsTimedAlikeWithAndWithoutATimerCounting) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    Core quiet(p.config);
    Core counting(p.config);
    p.load(quiet);
    p.load(counting);
    if (p.uses_timers) continue;
    counting.cpu().set_sfr(sfr::kTmod, 0x01);
    counting.cpu().set_sfr(sfr::kTcon, sfr::kTr0);
    std::uint64_t until = 0;
    for (int stop = 0; until < p.cycles; ++stop) {
      until += 1 + static_cast<std::uint64_t>(stop * 53 % 700);
      while (quiet.cpu().cycles() < until) quiet.cpu().Step(until);
      while (counting.cpu().cycles() < until) counting.cpu().Step(until);
      ExpectSame(quiet, counting, "at a stop", /*but_timer0=*/true);
      if (HasFatalFailure()) return;
      if (p.at_stop) {
        p.at_stop(quiet, stop);
        p.at_stop(counting, stop);
      }
    }
  }
}

}  // namespace
}  // namespace kepdmx33
