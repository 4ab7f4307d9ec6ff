// Runs a firmware image in the 8051 simulator s51 (from sdcc-ucsim) and collects
// what the program did: the bytes its UART sent, the changes of its TXD pin and
// a range of its external data memory. On the card that memory is the same
// window as the program; in s51 they are apart, which does not matter to our
// programs, since they never write into their own code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line/dmx_line.h"

namespace kepdmx::firmware::test {

using Edge = kepdmx33::LineEdge;
using kepdmx33::DecodedLine;
using kepdmx33::DecodeLine;

struct SimSetup {
  int clock_mhz = 12;
  int port1 = 0xFF;  // what the card hardware presents on P1
  std::vector<std::pair<int, std::vector<std::uint8_t>>> xram;  // address, bytes
  int instructions = 200;
  int dump_from = 0x3F8;  // 8 bytes of xram read back after the run
};

struct SimResult {
  std::vector<std::uint8_t> uart;  // bytes the UART sent
  std::vector<Edge> tx;            // TXD pin (P3.1) levels over time
  double tx_end_us = 0;            // end of the run: tx holds until then
  std::vector<std::uint8_t> dump;  // xram from SimSetup::dump_from, 8 bytes
  std::string console;             // s51's output, for failure messages
};

// A fresh directory for one run's files, removed afterwards (empty path when it
// could not be made).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);

// An image (in its text form) as Intel HEX, 16 bytes a record.
std::string IntelHex(std::string_view image_text);

// Changes of the one traced signal of a VCD file, in microseconds, and the time
// of its last entry (where the trace stopped).
std::vector<Edge> ParseVcd(const std::string& vcd, double& end_us);

// Whether s51 (and the timeout that bounds it) can be run.
bool SimulatorAvailable();

// Runs image (in its text form) from reset. Fails the calling test with a
// message when s51 does not finish in time or its output cannot be read.
SimResult RunImage(std::string_view image_text, const SimSetup& setup);

}  // namespace kepdmx::firmware::test
