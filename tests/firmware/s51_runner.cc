/*
 * Runs a firmware image in s51. The image's text form is converted to Intel HEX, and a command
 * script is written that presets P1 and external memory, traces P3.1 into a VCD file, steps a set
 * number of instructions and dumps eight xram bytes. s51 is then started through std::system under
 * timeout, and its UART file, trace and console text are parsed into a SimResult. All files of one
 * run live in a TempDir that RunImage's return removes. ParseVcd turns the trace into timed edges
 * in microseconds, and ParseDump picks the dumped bytes out of the console text.
 */
#include "firmware/s51_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "firmware/tool_path.h"
#include "firmware_images.h"

namespace kepdmx::firmware::test {

namespace fs = std::filesystem;

namespace {

// Only the low byte is printed, as two uppercase digits: 0x17D gives "7D".
std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

}  // namespace

// mkdtemp fills in the XXXXXX inside the string's own buffer. When it fails, path_ stays empty,
// and RunImage checks for that.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kepdmx_fw_XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

// Errors of remove_all are swallowed so the destructor cannot throw.
TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each data record is ':', the count, the address high and low, type 00, the data bytes, and a
// checksum that makes the byte sum 0 modulo 256. A 382-byte image gives 23 full records and a last
// one of 14 bytes at 0x170. Only 16-bit addresses are written.
std::string IntelHex(std::string_view image_text) {
  std::string hex;
  const int size = ImageSize(image_text);
  for (int at = 0; at < size; at += 16) {
    const int n = std::min(16, size - at);
    unsigned sum = static_cast<unsigned>(n) + (static_cast<unsigned>(at) >> 8) +
                   (static_cast<unsigned>(at) & 0xFFu);
    hex += ":" + Hex2(static_cast<unsigned>(n)) + Hex2(static_cast<unsigned>(at) >> 8) +
           Hex2(static_cast<unsigned>(at)) + "00";
    for (int k = 0; k < n; ++k) {
      const std::uint8_t b = DecodePair(image_text, at + k);
      sum += b;
      hex += Hex2(b);
    }
    // When the sum's low byte is 0, this is 0x100, and Hex2's mask turns it into "00".
    hex += Hex2(0x100u - (sum & 0xFFu)) + "\n";
  }
  return hex + ":00000001FF\n";
}

// Timescale tokens are joined before parsing, so "1 ns" and "1ns" both give a count of 1 in ns,
// which is 0.001 us per tick. An unknown unit falls back to 1e-9 us. Every '#' timestamp also
// updates end_us, which therefore holds the last one, and end_us is untouched if none appears.
// Only value changes written as 0! or 1! become edges.
std::vector<Edge> ParseVcd(const std::string& vcd, double& end_us) {
  std::istringstream in(vcd);
  std::string token;
  double us_per_tick = 1e-6;  // 1 ps unless the header says otherwise
  double now = 0;
  std::vector<Edge> edges;
  while (in >> token) {
    if (token == "$timescale") {
      std::string scale;
      while (in >> token && token != "$end") scale += token;
      const double count = std::stod(scale);
      const std::string unit = scale.substr(scale.find_first_not_of("0123456789."));
      const double unit_us = unit == "s"    ? 1e6
                             : unit == "ms" ? 1e3
                             : unit == "us" ? 1.0
                             : unit == "ns" ? 1e-3
                             : unit == "ps" ? 1e-6
                                            : 1e-9;
      us_per_tick = count * unit_us;
    } else if (token[0] == '#') {
      now = std::stod(token.substr(1)) * us_per_tick;
      end_us = now;
    } else if (token == "0!" || token == "1!") {
      edges.push_back(Edge{now, token[0] == '1'});
    }
  }
  return edges;
}

namespace {

// The 8 bytes of the last dump line that starts at address from.
std::vector<std::uint8_t> ParseDump(const std::string& console, int from) {
  // The head is lowercase with four digits, for example "0x03f8 ". rfind takes the last occurrence
  // in the console, and at most 8 hex words after it are read.
  char head[16];
  std::snprintf(head, sizeof head, "0x%04x ", from);
  const auto at = console.rfind(head);
  if (at == std::string::npos) return {};
  std::istringstream line(console.substr(at + std::string(head).size()));
  std::vector<std::uint8_t> bytes;
  std::string word;
  while (bytes.size() < 8 && line >> word)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

}  // namespace

// Both programs are checked because RunImage's command line calls timeout, which then calls s51.
bool SimulatorAvailable() {
  return OnPath("s51") && OnPath("timeout");
}

SimResult RunImage(std::string_view image_text, const SimSetup& setup) {
  SimResult result;
  TempDir dir;
  if (dir.path().empty()) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return result;
  }
  const fs::path ihx = dir.path() / "image.ihx";
  const fs::path commands = dir.path() / "commands";
  const fs::path uart = dir.path() / "uart.out";
  const fs::path vcd = dir.path() / "tx.vcd";
  const fs::path console = dir.path() / "console";
  std::ofstream(ihx) << IntelHex(image_text);

  std::ostringstream script;
  script << "set hw port[1] " << setup.port1 << "\n";
  script << "fill xram 0 0xffff 0\n";  // s51 starts its xram with random bytes
  // Each preset goes out 16 bytes per command with the address advancing. The 512 levels at 0x400
  // take 32 commands, from 0x400 to 0x5F0.
  for (const auto& [address, bytes] : setup.xram) {
    for (std::size_t k = 0; k < bytes.size(); k += 16) {
      script << "set memory xram " << address + static_cast<int>(k);
      for (std::size_t j = k; j < std::min(bytes.size(), k + 16); ++j)
        script << " " << int{bytes[j]};
      script << "\n";
    }
  }
  script << "set hw vcd[0] output \"" << vcd.string() << "\"\n"
         << "set hw vcd[0] add bits[0xb1]\n"  // P3.1, the TXD pin
         << "set hw vcd[0] start\n"
         << "step " << setup.instructions << "\n"
         << "set hw vcd[0] stop\n"
         << "dump /h xram " << setup.dump_from << " " << setup.dump_from + 7 << "\n"
         << "quit\n";
  std::ofstream(commands) << script.str();

  // timeout ends s51 after 20 seconds. -X gives the clock, such as "12M". UART 0 writes to the
  // uart file, the script is fed on stdin, and stdout and stderr both go to the console file.
  const std::string command = "timeout 20 s51 -t 8051 -X " + std::to_string(setup.clock_mhz) +
                              "M -q -S uart=0,out=" + uart.string() + " " + ihx.string() + " < " +
                              commands.string() + " > " + console.string() + " 2>&1";
  const int status = std::system(command.c_str());
  result.console = ReadFile(console);
  // On any unclean exit, the result keeps only the console text; uart, tx and dump stay empty.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "s51 did not finish cleanly (status " << status << "):\n" << result.console;
    return result;
  }
  const std::string sent = ReadFile(uart);
  result.uart.assign(sent.begin(), sent.end());
  result.tx = ParseVcd(ReadFile(vcd), result.tx_end_us);
  result.dump = ParseDump(result.console, setup.dump_from);
  if (result.dump.size() != 8) ADD_FAILURE() << "no xram dump in s51's output:\n" << result.console;
  return result;
}

}  // namespace kepdmx::firmware::test
