// The MCS-51 core's timers, UART transmit timing, interrupt priorities and idle
// mode, each driven by a few hand-assembled instructions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "mcs51/mcs51.h"

namespace kepdmx33 {
namespace {

class Card {
 public:
  explicit Card(Mcs51Config config = {}) : bus_(memory_), cpu_(bus_, config) {
    cpu_.OnTxd([this](int line, std::uint64_t clock, bool level) {
      edges_.push_back({line, clock, level});
    });
  }

  void Put(std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) memory_[at++] = b;
  }

  // Steps until the PC reaches `pc`; returns the machine cycles that took.
  std::uint64_t RunTo(std::uint16_t pc, std::uint64_t limit = 100000) {
    const std::uint64_t start = cpu_.cycles();
    while (cpu_.pc() != pc && cpu_.cycles() - start < limit) cpu_.Step();
    EXPECT_EQ(cpu_.pc(), pc) << "did not get there";
    return cpu_.cycles() - start;
  }

  struct Edge {
    int line;
    std::uint64_t clock;
    bool level;
  };

  Mcs51& cpu() { return cpu_; }
  std::vector<Edge>& edges() { return edges_; }

 private:
  std::array<std::uint8_t, 0x1000> memory_{};
  Mcs51WindowBus bus_;
  Mcs51 cpu_;
  std::vector<Edge> edges_;
};

TEST(Mcs51Timers, Mode1OverflowsAfterTheCountsLeftAndTheFlagCallsItsVector) {
  Card card;
  card.Put(0x00, {0x02, 0x00, 0x40});  // LJMP 0x40
  card.Put(0x40, {0x75, 0x89, 0x01,    // MOV TMOD,#1: timer 0, 16 bits
                  0x75, 0x8C, 0xFF,    // MOV TH0,#0xFF
                  0x75, 0x8A, 0xF0,    // MOV TL0,#0xF0: 16 counts to go
                  0x75, 0xA8, 0x82,    // MOV IE,#0x82: EA, ET0
                  0xD2, 0x8C,          // SETB TR0
                  0x80, 0xFE});        // SJMP .
  card.Put(0x0B, {0x32});              // RETI
  card.RunTo(0x4E);                    // TR0 set: counting from the next cycle
  const std::uint64_t waited = card.RunTo(0x0B);
  // 16 counts, then the SJMP under way ends and the vector call takes 2 cycles.
  EXPECT_GE(waited, 16u + 2u);
  EXPECT_LE(waited, 16u + 2u + 2u);
  EXPECT_EQ(card.cpu().sfr(sfr::kTcon) & sfr::kTf0, 0) << "the vector call clears TF0";
  EXPECT_EQ(card.cpu().sfr(sfr::kTh0), 0x00);
  EXPECT_LT(card.cpu().sfr(sfr::kTl0), 4);
}

TEST(Mcs51Timers, ModesCountAndOverflowAsTheirWidth) {
  struct Case {
    const char* name;
    std::uint8_t tmod, th, tl;
    int cycles_to_overflow;
    std::uint8_t th_after, tl_after;  // right after the overflow
  };
  const Case cases[] = {
      {"mode 0: 13 bits, TL's low 5", 0x00, 0xFF, 0x1C, 4, 0x00, 0x00},
      {"mode 0 keeps TL's upper bits", 0x00, 0xFF, 0xFE, 2, 0x00, 0xE0},
      {"mode 1: 16 bits", 0x01, 0xFF, 0xFA, 6, 0x00, 0x00},
      {"mode 2: reload from TH", 0x02, 0x9C, 0xFD, 3, 0x9C, 0x9C},
      {"mode 3: TL0 alone", 0x03, 0x12, 0xFE, 2, 0x12, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card;
    card.Put(0x00, {0x80, 0xFE});  // SJMP .
    card.cpu().set_sfr(sfr::kTmod, c.tmod);
    card.cpu().set_sfr(sfr::kTh0, c.th);
    card.cpu().set_sfr(sfr::kTl0, c.tl);
    card.cpu().set_sfr(sfr::kTcon, sfr::kTr0);
    int cycles = 0;
    while (!(card.cpu().sfr(sfr::kTcon) & sfr::kTf0) && cycles < 100000)
      cycles += card.cpu().Step();
    // SJMP takes 2 cycles: the overflow lies in the last step's 2 cycles.
    EXPECT_GE(cycles, c.cycles_to_overflow);
    EXPECT_LT(cycles, c.cycles_to_overflow + 2);
    const int past = cycles - c.cycles_to_overflow;
    EXPECT_EQ(card.cpu().sfr(sfr::kTh0), c.th_after);
    EXPECT_EQ(card.cpu().sfr(sfr::kTl0), static_cast<std::uint8_t>(c.tl_after + past));
  }
}

TEST(Mcs51Uart, Mode2SendsElevenBitsAtFosc64WithTiAtTheStopBit) {
  for (bool smod : {false, true}) {
    SCOPED_TRACE(smod ? "SMOD: fosc/32" : "fosc/64");
    const std::uint64_t bit = smod ? 32 : 64;
    Card card(Mcs51Config{16'000'000});
    card.Put(0x00, {0x75, 0x87, static_cast<std::uint8_t>(smod ? 0x80 : 0x00),  // MOV PCON,#
                    0x75, 0x98, 0x88,                                           // MOV SCON,#0x88
                    0x75, 0x99, 0x25,                                           // MOV SBUF,#0x25
                    0x30, 0x99, 0xFD,                                           // JNB TI,.
                    0x80, 0xFE});                                               // SJMP .
    card.RunTo(0x09);
    const std::uint64_t written = card.cpu().clocks();
    card.RunTo(0x0C);
    const std::uint64_t ti_seen = card.cpu().clocks();
    card.cpu().RunFor(200);
    const auto& edges = card.edges();
    ASSERT_FALSE(edges.empty());
    const std::uint64_t start = edges.front().clock;
    EXPECT_FALSE(edges.front().level) << "start bit";
    EXPECT_EQ(start % bit, 0u) << "bits begin on the baud clock";
    EXPECT_GT(start, written - 12);
    EXPECT_LE(start, written + bit);
    // 0x25 LSB first, then TB8 = 1 and the stop bit: levels per bit time.
    const bool expected[11] = {false, true,  false, true, false, false,
                               true,  false, false, true, true};
    for (int k = 0; k < 11; ++k) {
      bool level = true;
      for (const auto& e : edges)
        if (e.line == Mcs51::kTxd && e.clock <= start + k * bit) level = e.level;
      EXPECT_EQ(level, expected[k]) << "bit " << k;
    }
    EXPECT_EQ(edges.back().clock, start + 9 * bit) << "TB8 rises, and the stop bit stays high";
    // TI rises as the stop bit begins: the JNB loop sees it within its 2 cycles.
    EXPECT_GE(ti_seen, start + 10 * bit);
    EXPECT_LE(ti_seen, start + 10 * bit + 2 * 12 + 24);
  }
}

TEST(Mcs51Uart, Mode1TakesItsBitTimeFromTimer1Overflows) {
  for (bool smod : {false, true}) {
    SCOPED_TRACE(smod ? "SMOD: 16 overflows a bit" : "32 overflows a bit");
    // Timer 1 reloading 0xFD overflows every 3 machine cycles.
    const std::uint64_t bit = (smod ? 16 : 32) * 3 * Mcs51::kClocksPerCycle;
    Card card;
    card.Put(0x00, {0x75, 0x87, static_cast<std::uint8_t>(smod ? 0x80 : 0x00),  // MOV PCON,#
                    0x75, 0x89, 0x20,                                           // MOV TMOD,#0x20
                    0x75, 0x8D, 0xFD,                                           // MOV TH1,#0xFD
                    0xD2, 0x8E,                                                 // SETB TR1
                    0x75, 0x98, 0x40,                                           // MOV SCON,#0x40
                    0x75, 0x99, 0x0F,                                           // MOV SBUF,#0x0F
                    0x30, 0x99, 0xFD,                                           // JNB TI,.
                    0x80, 0xFE});
    card.RunTo(0x14, 20000);
    const std::uint64_t ti_seen = card.cpu().clocks();
    card.cpu().RunFor(2000);
    // 0x0F: start bit low, four ones, four zeros, the stop bit high.
    const auto& edges = card.edges();
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_FALSE(edges[0].level);
    EXPECT_EQ(edges[1].clock - edges[0].clock, bit);
    EXPECT_EQ(edges[2].clock - edges[0].clock, 5 * bit);
    EXPECT_EQ(edges[3].clock - edges[0].clock, 9 * bit);
    EXPECT_GE(ti_seen, edges[3].clock) << "TI rises as the stop bit begins";
    EXPECT_LE(ti_seen, edges[3].clock + 3 * Mcs51::kClocksPerCycle);
  }
}

TEST(Mcs51Uart, ReceivedFramesHonourRenRiAndSm2) {
  struct Case {
    const char* name;
    std::uint8_t scon;
    std::uint16_t frame;
    bool stored;
  };
  const Case cases[] = {
      {"mode 2 with REN", 0x90, 0x1AB, true},
      {"9th bit 0 stored without SM2", 0x90, 0x0AB, true},
      {"SM2 drops a 9th bit of 0", 0xB0, 0x0AB, false},
      {"REN clear", 0x80, 0x1AB, false},
      {"RI still set", 0x91, 0x1AB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card;
    card.cpu().set_sfr(sfr::kScon, c.scon);
    card.cpu().ReceiveSerial(0, c.frame);
    const std::uint8_t scon = card.cpu().sfr(sfr::kScon);
    if (c.stored) {
      EXPECT_EQ(card.cpu().sfr(sfr::kSbuf), c.frame & 0xFF);
      EXPECT_EQ((scon & sfr::kRb8) != 0, (c.frame & 0x100) != 0);
      EXPECT_TRUE(scon & sfr::kRi);
    } else {
      EXPECT_EQ(scon, c.scon);
      EXPECT_EQ(card.cpu().sfr(sfr::kSbuf), 0);
    }
  }
}

TEST(Mcs51Uart, TheSecondUartHasItsOwnRegistersLineAndVector) {
  Card card(Mcs51Config{16'000'000, /*second_uart=*/true});
  card.Put(0x00, {0x75, 0xC0, 0x88,  // MOV SCON1,#0x88
                  0x75, 0xA8, 0xC0,  // MOV IE,#0xC0: EA, ES1
                  0x75, 0xC1, 0x00,  // MOV SBUF1,#0
                  0x80, 0xFE});      // SJMP .
  card.Put(0x3B, {0x32});            // RETI
  card.RunTo(0x3B, 2000);
  EXPECT_TRUE(card.cpu().sfr(sfr::kScon1) & sfr::kTi);
  EXPECT_EQ(card.cpu().sfr(sfr::kScon) & sfr::kTi, 0);
  ASSERT_FALSE(card.edges().empty());
  for (const auto& e : card.edges()) EXPECT_EQ(e.line, Mcs51::kTxd1);
  EXPECT_TRUE(card.cpu().txd(Mcs51::kTxd));
}

// INT0's routine raises TF0; whether timer 0's routine breaks into it depends
// on the priorities. Each routine logs its vector at @R0.
TEST(Mcs51Interrupts, AHigherPriorityNestsAndAnEqualOneWaits) {
  struct Case {
    std::uint8_t ip;
    std::vector<std::uint8_t> log;
  };
  const Case cases[] = {
      {0x00, {0x03, 0x0B}},  // both low: T0 waits for INT0's RETI
      {0x02, {0x0B, 0x03}},  // T0 high: it nests into INT0's routine
      {0x01, {0x03, 0x0B}},  // INT0 high: T0 (low) cannot break in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IP = " << int{c.ip});
    Card card;
    card.Put(0x00, {0x02, 0x00, 0x40});                    // LJMP 0x40
    card.Put(0x03, {0xD2, 0x8D, 0x76, 0x03, 0x08, 0x32});  // SETB TF0; MOV @R0,#3; INC R0; RETI
    card.Put(0x0B, {0x76, 0x0B, 0x08, 0x32});              // MOV @R0,#0x0B; INC R0; RETI
    card.Put(0x40, {0x78, 0x50,                            // MOV R0,#0x50
                    0x75, 0xB8, c.ip,                      // MOV IP,#
                    0xD2, 0x88,                            // SETB IT0: edge triggered
                    0x75, 0xA8, 0x83,                      // MOV IE,#0x83: EA, ET0, EX0
                    0xD2, 0x89,                            // SETB IE0
                    0x80, 0xFE});                          // SJMP .
    card.cpu().RunFor(200);
    EXPECT_EQ(card.cpu().pc(), 0x4C);
    std::vector<std::uint8_t> log;
    for (int k = 0; k < card.cpu().iram(0) - 0x50; ++k)
      log.push_back(card.cpu().iram(static_cast<std::uint8_t>(0x50 + k)));
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(card.cpu().sp(), 0x07) << "every routine returned";
  }
}

TEST(Mcs51Interrupts, IdleStopsTheProgramUntilAnInterruptWhileTheTimerRuns) {
  Card card;
  card.Put(0x00, {0x02, 0x00, 0x40});  // LJMP 0x40
  card.Put(0x0B, {0x0A, 0x32});        // INC R2; RETI
  card.Put(0x40, {0x75, 0x89, 0x02,    // MOV TMOD,#2: 8-bit reload
                  0x75, 0x8C, 0x38,    // MOV TH0,#0x38: 200 counts
                  0x75, 0x8A, 0x38,    // MOV TL0,#0x38
                  0x75, 0xA8, 0x82,    // MOV IE,#0x82
                  0xD2, 0x8C,          // SETB TR0
                  0x43, 0x87, 0x01,    // ORL PCON,#1: idle
                  0x09,                // INC R1
                  0x80, 0xFE});        // SJMP .
  card.RunTo(0x51);
  card.cpu().RunFor(100);
  EXPECT_TRUE(card.cpu().idle());
  EXPECT_EQ(card.cpu().pc(), 0x51);
  EXPECT_EQ(card.cpu().reg(1), 0);
  card.cpu().RunFor(150);
  EXPECT_FALSE(card.cpu().idle());
  EXPECT_EQ(card.cpu().reg(2), 1) << "the timer woke it";
  EXPECT_EQ(card.cpu().reg(1), 1) << "and the program went on after the idle write";
}

TEST(Mcs51Interrupts, PowerDownStopsEverythingUntilReset) {
  Card card;
  card.Put(0x00, {0x75, 0x89, 0x02,  // MOV TMOD,#2
                  0x75, 0xA8, 0x82,  // MOV IE,#0x82
                  0xD2, 0x8C,        // SETB TR0
                  0x43, 0x87, 0x02,  // ORL PCON,#2: power down
                  0x80, 0xFE});
  card.RunTo(0x0B);
  const std::uint8_t tl0 = card.cpu().sfr(sfr::kTl0);
  card.cpu().RunFor(1000);
  EXPECT_TRUE(card.cpu().powered_down());
  EXPECT_EQ(card.cpu().pc(), 0x0B);
  EXPECT_EQ(card.cpu().sfr(sfr::kTl0), tl0) << "the timer stopped too";
  card.cpu().Reset();
  EXPECT_FALSE(card.cpu().powered_down());
  card.RunTo(0x03);
}

TEST(Mcs51Ports, PinsReadLatchAndInputWhileReadModifyWriteReadsTheLatch) {
  Card card;
  card.Put(0x00, {0x75, 0x90, 0x0F,  // MOV P1,#0x0F
                  0xE5, 0x90,        // MOV A,P1: pins
                  0x63, 0x90, 0xF0,  // XRL P1,#0xF0: latch
                  0x80, 0xFE});
  card.cpu().SetPortInput(1, 0x3C);
  card.RunTo(0x05);
  EXPECT_EQ(card.cpu().acc(), 0x0C);
  card.RunTo(0x08);
  EXPECT_EQ(card.cpu().port_latch(1), 0xFF) << "0x0F ^ 0xF0, not the pins 0x0C ^ 0xF0";
}

}  // namespace
}  // namespace kepdmx33
