// The card programs run alike in our MCS-51 core and in the simulator s51
// (sdcc-ucsim): after the same numbers of instructions, the same PC, machine
// cycles, internal RAM and SFRs; at the end the same memory window; and the
// same changes of the TXD pin.
//
// Two differences of s51 from the part, and how the comparison meets them:
// - s51 shows a port write on the pin after the instruction's first machine
//   cycle, where the part (and our core) shows it at the instruction's end; our
//   edges are compared at one cycle after their instruction began.
// - s51's UART takes 30 machine cycles for a mode 2 frame where the part takes
//   11 bit times of 64 clocks, and s51 has no second UART; runs that send
//   through a UART are compared up to their first write of SBUF.
// Received frames are not compared: s51 cannot deliver them at chosen times.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "card_map.h"
#include "firmware/s51_runner.h"
#include "firmware_images.h"
#include "mcs51/mcs51.h"

namespace kepdmx33 {
namespace {

namespace fw = kepdmx::firmware;
namespace card = kepdmx::card;

constexpr int kWindowCompareFrom = card::kParamBlock;  // below it: the program
constexpr std::uint8_t kCompared[] = {
    sfr::kP0,  sfr::kSp,  sfr::kDpl, sfr::kDph, sfr::kPcon, sfr::kTcon, sfr::kTmod,
    sfr::kTl0, sfr::kTl1, sfr::kTh0, sfr::kTh1, sfr::kP1,   sfr::kScon, sfr::kP2,
    sfr::kIe,  sfr::kP3,  sfr::kIp,  0xC0,      sfr::kPsw,  sfr::kAcc,  sfr::kB};

struct Snapshot {
  std::uint16_t pc = 0;
  std::uint64_t cycles = 0;
  std::map<int, int> iram, sfr;
};

struct Trace {
  std::vector<Snapshot> checkpoints;
  std::vector<int> window;  // from kWindowCompareFrom to the window's end
  std::vector<double> edges_us;
  std::vector<bool> edge_levels;
};

struct CardRun {
  const char* name;
  std::string_view image;
  int clock_mhz;
  int port1;
  std::array<std::uint8_t, 9> rows;  // parameter block rows 0..8
  int instructions;                  // at most; fewer when a UART is reached
  int every;                         // instructions between checkpoints
};

void PrintTo(const CardRun& run, std::ostream* os) {
  *os << run.name;
}

std::vector<std::uint8_t> Levels() {
  std::vector<std::uint8_t> levels(2 * card::kChannels);
  for (std::size_t k = 0; k < levels.size(); ++k) levels[k] = static_cast<std::uint8_t>(k * 7 + 3);
  return levels;
}

bool WritesSbuf(const std::array<std::uint8_t, card::kWindowSize>& m, std::uint16_t pc) {
  const std::uint8_t op = m[pc];
  return (op == 0xF5 && m[pc + 1] == sfr::kSbuf) || (op == 0x75 && m[pc + 1] == sfr::kSbuf) ||
         (op == 0x85 && m[pc + 2] == sfr::kSbuf);
}

// Our core: the checkpoint instruction counts it reached (it stops before a
// write of SBUF) and what it saw.
Trace RunOurs(const CardRun& run, std::vector<int>& counts) {
  std::array<std::uint8_t, card::kWindowSize> memory{};
  for (int k = 0; k < fw::ImageSize(run.image); ++k) memory[k] = fw::DecodePair(run.image, k);
  for (int r = 0; r < 9; ++r) memory[card::kParamBlock + r] = run.rows[r];
  const std::vector<std::uint8_t> levels = Levels();
  std::copy(levels.begin(), levels.end(), memory.begin() + card::kOutput);
  Mcs51WindowBus bus(memory);
  Mcs51 cpu(bus, Mcs51Config{static_cast<std::uint32_t>(run.clock_mhz) * 1'000'000,
                             /*second_uart=*/run.image == fw::kFirmwareD2});
  cpu.SetPortInput(1, static_cast<std::uint8_t>(run.port1));
  Trace trace;
  std::uint64_t step_start = 0;
  cpu.OnTxd([&](int line, std::uint64_t clock, bool level) {
    if (line != Mcs51::kTxd) return;
    EXPECT_EQ(clock % Mcs51::kClocksPerCycle, 0u);
    trace.edges_us.push_back(static_cast<double>(step_start + 1) / run.clock_mhz * 12.0);
    trace.edge_levels.push_back(level);
  });
  auto snapshot = [&] {
    Snapshot s;
    s.pc = cpu.pc();
    s.cycles = cpu.cycles();
    for (int a = 0; a < 128; ++a) s.iram[a] = cpu.iram(static_cast<std::uint8_t>(a));
    for (std::uint8_t a : kCompared) {
      const bool port = (a & 0x0F) == 0 && a <= sfr::kP3 && ((a >> 4) & 1) == 0;
      s.sfr[a] = port ? cpu.port_latch((a >> 4) & 3) : cpu.sfr(a);
    }
    trace.checkpoints.push_back(s);
  };
  int done = 0;
  bool stopped = false;
  while (done < run.instructions && !stopped) {
    int n = 0;
    while (n < run.every && done + n < run.instructions) {
      if (WritesSbuf(memory, cpu.pc())) {
        stopped = true;
        break;
      }
      step_start = cpu.cycles();
      cpu.Step();
      ++n;
    }
    done += n;
    if (n > 0) {
      counts.push_back(n);
      snapshot();
    }
  }
  for (int a = kWindowCompareFrom; a < card::kWindowSize; ++a) trace.window.push_back(memory[a]);
  return trace;
}

Trace RunS51(const CardRun& run, const std::vector<int>& counts) {
  Trace trace;
  fw::test::TempDir dir;
  if (dir.path().empty()) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return trace;
  }
  const auto ihx = dir.path() / "image.ihx";
  const auto commands = dir.path() / "commands";
  const auto vcd = dir.path() / "tx.vcd";
  const auto console = dir.path() / "console";
  std::ofstream(ihx) << fw::test::IntelHex(run.image);
  std::ostringstream script;
  script << "load \"" << ihx.string() << "\"\n"
         << "set hw port[1] " << run.port1 << "\n"
         << "fill xram 0 0xffff 0\n"
         << "fill iram 0 0x7f 0\n";  // s51 starts both with random bytes
  std::vector<std::uint8_t> bytes(run.rows.begin(), run.rows.end());
  auto put = [&](int address, const std::vector<std::uint8_t>& data) {
    for (std::size_t k = 0; k < data.size(); k += 16) {
      script << "set memory xram " << address + static_cast<int>(k);
      for (std::size_t j = k; j < std::min(data.size(), k + 16); ++j) script << " " << int{data[j]};
      script << "\n";
    }
  };
  put(card::kParamBlock, bytes);
  put(card::kOutput, Levels());
  script << "set hw vcd[0] output \"" << vcd.string() << "\"\n"
         << "set hw vcd[0] add bits[0xb1]\n"
         << "set hw vcd[0] start\n";
  for (int n : counts) script << "step " << n << "\ndump /h iram 0 0x7f\ndump /h sfr 0x80 0xff\n";
  script << "set hw vcd[0] stop\n"
         << "dump /h xram " << kWindowCompareFrom << " " << card::kWindowSize - 1 << "\n"
         << "quit\n";
  std::ofstream(commands) << script.str();
  const std::string command = "timeout 30 s51 -t 8051 -X " + std::to_string(run.clock_mhz) +
                              "M -q -C " + commands.string() + " < /dev/null > " +
                              console.string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string text = fw::test::ReadFile(console);
  if (status != 0) {
    ADD_FAILURE() << "s51 did not finish cleanly (status " << status << "):\n" << text;
    return trace;
  }
  const std::regex stop(R"(Stop at 0x([0-9a-fA-F]+): .*stepped (\d+) ticks)");
  const std::regex row(R"(^0x([0-9a-fA-F]+)((?: [0-9a-fA-F]{2}){1,8}) )");
  std::istringstream lines(text);
  std::string line;
  std::string space;
  std::uint64_t ticks = 0;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, stop)) {
      ticks += std::stoull(m[2]);
      Snapshot s;
      s.pc = static_cast<std::uint16_t>(std::stoul(m[1], nullptr, 16));
      s.cycles = ticks / Mcs51::kClocksPerCycle;
      trace.checkpoints.push_back(s);
    } else if (line.rfind("dump /h ", 0) == 0) {
      space = line.substr(8, line.find(' ', 8) - 8);
    } else if (std::regex_search(line, m, row)) {
      int address = static_cast<int>(std::stoul(m[1], nullptr, 16));
      std::istringstream values(m[2]);
      std::string word;
      while (values >> word) {
        const int value = static_cast<int>(std::stoul(word, nullptr, 16));
        if (space == "xram") {
          trace.window.push_back(value);
        } else if (!trace.checkpoints.empty()) {
          (space == "iram" ? trace.checkpoints.back().iram
                           : trace.checkpoints.back().sfr)[address] = value;
        }
        ++address;
      }
    }
  }
  for (Snapshot& s : trace.checkpoints) {  // keep the SFRs that our core models
    std::map<int, int> kept;
    for (std::uint8_t a : kCompared) kept[a] = s.sfr.count(a) ? s.sfr[a] : -1;
    s.sfr = kept;
  }
  double end_us = 0;
  const std::vector<fw::test::Edge> edges = fw::test::ParseVcd(fw::test::ReadFile(vcd), end_us);
  // The trace starts with the level at reset and notes every write of the
  // bit, also one that leaves it as it was: keep the changes.
  bool level = true;
  for (const fw::test::Edge& e : edges) {
    if (e.high == level) continue;
    level = e.high;
    trace.edges_us.push_back(e.us);
    trace.edge_levels.push_back(e.high);
  }
  return trace;
}

std::string Show(const std::map<int, int>& values) {
  std::string out;
  char text[16];
  for (const auto& [a, v] : values) {
    std::snprintf(text, sizeof text, " %02X=%02X", a, v);
    out += text;
  }
  return out;
}

class S51Agreement : public testing::TestWithParam<CardRun> {
 protected:
  void SetUp() override {
    if (!fw::test::SimulatorAvailable()) GTEST_SKIP() << "the 8051 simulator s51 is not installed";
  }
};

TEST_P(S51Agreement, SameStateAtEveryCheckpointAndSameTxdEdges) {
  const CardRun& run = GetParam();
  std::vector<int> counts;
  const Trace ours = RunOurs(run, counts);
  const Trace theirs = RunS51(run, counts);
  ASSERT_EQ(theirs.checkpoints.size(), ours.checkpoints.size());
  for (std::size_t k = 0; k < ours.checkpoints.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "checkpoint " << k);
    const Snapshot& a = ours.checkpoints[k];
    const Snapshot& b = theirs.checkpoints[k];
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(Show(a.iram), Show(b.iram));
    EXPECT_EQ(Show(a.sfr), Show(b.sfr));
    if (a.pc != b.pc || a.cycles != b.cycles) break;  // later checkpoints only repeat it
  }
  EXPECT_EQ(ours.window, theirs.window) << "memory window from 0x3F0";
  ASSERT_EQ(ours.edges_us.size(), theirs.edges_us.size());
  for (std::size_t k = 0; k < ours.edges_us.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "TXD edge " << k);
    EXPECT_NEAR(ours.edges_us[k], theirs.edges_us[k], 1e-3);
    EXPECT_EQ(ours.edge_levels[k], theirs.edge_levels[k]);
  }
}

// Parameter rows: break, start code, pause, count low, count high, repeat, gap,
// (row 7 unused), direction.
const CardRun kRuns[] = {
    {"a12_defaults",
     fw::kFirmwareA12,
     12,
     card::kTypeA12,
     {50, 0x5A, 0, 3, 0, 0, 0, 0, 0},
     3000,
     500},
    {"a12_shortest_rows",
     fw::kFirmwareA12,
     12,
     card::kTypeA12,
     {0, 0, 0, 1, 0, 128, 0, 0, 0},
     3000,
     500},
    {"a12_longest_rows",
     fw::kFirmwareA12,
     12,
     card::kTypeA12,
     {255, 0xFF, 255, 0, 2, 128, 255, 0, 0},
     40000,
     5000},
    {"a12_identifies_another_card",
     fw::kFirmwareA12,
     12,
     card::kTypeD2,
     {50, 0x5A, 0, 3, 0, 128, 0, 0, 0},
     300,
     100},
    {"a16_send_up_to_the_uart",
     fw::kFirmwareA16,
     16,
     card::kTypeA16,
     {50, 0x5A, 0, 3, 0, 0, 0, 0, 0},
     3000,
     20},
    {"a16_longest_break_up_to_the_uart",
     fw::kFirmwareA16,
     16,
     card::kTypeA16,
     {255, 0xFF, 255, 0, 2, 128, 255, 0, 0},
     3000,
     100},
    {"a16_receive_direction",
     fw::kFirmwareA16,
     16,
     card::kTypeA16,
     {50, 0x5A, 0, 3, 0, 0, 0, 0, card::kDirectionReceive},
     2000,
     250},
    {"d2_waits_for_a_trigger",
     fw::kFirmwareD2,
     16,
     card::kTypeD2,
     {50, 0x5A, 0, 3, 0, card::kD2SoftRepeat, 0, 0, 0},
     2000,
     250},
    {"d2_frame_after_frame_up_to_the_uarts",
     fw::kFirmwareD2,
     16,
     card::kTypeD2,
     {100, 0x5A, 10, 0, 2, card::kD2HardRepeat, 20, 0, 0},
     3000,
     40},
};

INSTANTIATE_TEST_SUITE_P(CardPrograms, S51Agreement, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<CardRun>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kepdmx33
