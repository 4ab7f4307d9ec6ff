// Emulated cards (their programs on the MCS-51 core) against the nominal frame:
// the frame time and rate measured on the decoded line in hardware repeat, for
// each card model and a few blocks, next to the block's frame length N and
// 1 / PackageLength (N to the 0.1 ms); and the CPU time the cores of a rig
// with many universes cost per second of card time, under the manual clock and
// in real time with network outputs. Prints its figures; asserts nothing.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card/recorder_sink.h"
#include "card/virtual_card.h"
#include "card_map.h"
#include "config/rig_config.h"
#include "net/network_bridge.h"
#include "net/udp_socket.h"
#include "protocol/net_address.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

using namespace std::chrono_literals;
namespace card = kepdmx::card;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// 512 channels, break 100 us, no gap, no pause, hardware repeat; the time rows
// scaled by 16/12 on the 16 MHz cards as the control writes them.
ParamRows Block(CardModel model) {
  const double scale = IsSixteenMHz(model) ? 16.0 / 12.0 : 1.0;
  ParamRows rows{};
  rows[0] = static_cast<std::int16_t>(std::lround(50 * scale));
  rows[3] = 0;
  rows[4] = 1;
  rows[5] = model == CardModel::kD2 ? card::kD2HardRepeat : card::kHardRepeat;
  return rows;
}

std::unique_ptr<VirtualCard> ReadyCard(std::int16_t address, CardModel model, CardClock& clock,
                                       std::shared_ptr<RecorderSink> sink, const ParamRows& rows) {
  auto c = std::make_unique<VirtualCard>(address, model, clock, CardBehaviour::kEmulated);
  c->InstallOwnImage();
  for (int r = 0; r < card::kParamBlockSize; ++r) c->Write(card::kParamBlock + r, rows[r]);
  for (int ch = 0; ch < card::kChannels; ++ch) c->Write(card::kOutput + ch, ch & 0xFF);
  c->AddSink(std::move(sink));
  c->Start();
  return c;
}

std::unique_ptr<VirtualCard> ReadyCard(std::int16_t address, CardModel model, CardClock& clock,
                                       std::shared_ptr<RecorderSink> sink) {
  return ReadyCard(address, model, clock, std::move(sink), Block(model));
}

// A block as the control keeps it (µs, the break in pairs) and N, its frame
// length: (gap + 44) × (channels + 1) + break + 8 + pause.
struct TimingBlock {
  const char* name;
  int breakRow;
  int pauseUs;
  int gapUs;
  int channels;
  int FrameUs() const { return (gapUs + 44) * (channels + 1) + 2 * breakRow + 8 + pauseUs; }
};

const TimingBlock kTimingBlocks[] = {
    {"default", 44, 0, 0, 512},
    {"break 254, pause 116", 127, 116, 0, 512},
    {"gap 10", 44, 0, 10, 512},
    {"24 channels", 44, 0, 0, 24},
};

// The rows the control writes: the time rows scaled by 16/12 (rounded down) on
// the 16 MHz cards.
ParamRows Block(CardModel model, const TimingBlock& b) {
  auto time = [&](int us) {
    return static_cast<std::int16_t>(IsSixteenMHz(model) ? 16 * us / 12 : us);
  };
  ParamRows rows{};
  rows[0] = time(b.breakRow);
  rows[2] = time(b.pauseUs);
  rows[3] = static_cast<std::int16_t>(b.channels % 256);
  rows[4] = static_cast<std::int16_t>((b.channels - 1) / 256);
  rows[5] = model == CardModel::kD2 ? card::kD2HardRepeat : card::kHardRepeat;
  rows[6] = time(b.gapUs);
  return rows;
}

void FrameTime(CardModel model, const TimingBlock& b) {
  ManualCardClock clock;
  auto sink = std::make_shared<RecorderSink>();
  const ParamRows rows = Block(model, b);
  auto c = ReadyCard(256, model, clock, sink, rows);
  const double cpu0 = CpuSeconds();
  for (int step = 0; step < 100; ++step) {
    clock.Advance(10ms);
    clock.AwaitSleepers(1);
  }
  const double cpu = CpuSeconds() - cpu0;
  c->Stop();
  std::vector<Frame> frames = sink->frames();
  std::erase_if(frames, [](const Frame& f) { return f.universe != 0; });  // the D2's first
  const std::string name(ModelName(model));
  // N as the card's rows give it (the 16 MHz rows rounded to whole cycles), and
  // PackageLength: the control's N to the 0.1 ms.
  const double nominalUs = DecodeFrame(model, rows).PeriodUs();
  const double packageMs = std::floor(b.FrameUs() / 100.0 + 0.5) / 10.0;
  if (frames.size() < 2) {
    std::printf("%-3s %-20s: %zu frames in a second\n", name.c_str(), b.name, frames.size());
    return;
  }
  const double measuredUs =
      std::chrono::duration<double, std::micro>(frames.back().timestamp - frames.front().timestamp)
          .count() /
      static_cast<double>(frames.size() - 1);
  std::printf(
      "%-3s %-20s: frame %9.2f us measured, %9.2f us nominal (%+.2f us, ratio %.5f); "
      "%.2f frames/s against 1/PackageLength %.2f/s (%.1f ms); line break %.2f us, MAB %.2f us, "
      "slot gap %.3f us, pause %.2f us; CPU %.3f s per card second\n",
      name.c_str(), b.name, measuredUs, nominalUs, measuredUs - nominalUs, measuredUs / nominalUs,
      1e6 / measuredUs, 1e3 / packageMs, packageMs, frames[1].breakUs, frames[1].markAfterBreakUs,
      frames[1].slotGapUs, frames[1].pauseUs, cpu);
}

// The default rig (a D2 at 256, an A12 at 288) and four more D2s.
void RigCost() {
  ManualCardClock clock;
  auto sink = std::make_shared<RecorderSink>();
  std::vector<std::unique_ptr<VirtualCard>> cards;
  cards.push_back(ReadyCard(256, CardModel::kD2, clock, sink));
  cards.push_back(ReadyCard(288, CardModel::kA12, clock, sink));
  for (std::int16_t a : {320, 352, 384, 416})
    cards.push_back(ReadyCard(a, CardModel::kD2, clock, sink));
  int universes = 0;
  for (const auto& c : cards) universes += UniverseCount(c->model());
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (int step = 0; step < 100; ++step) {
    clock.Advance(10ms);
    clock.AwaitSleepers(static_cast<int>(cards.size()));
  }
  const double cpu = CpuSeconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  for (auto& c : cards) c->Stop();
  std::printf(
      "rig of %zu cards, %d universes, manual clock: CPU %.3f s (wall %.3f s) per second of card "
      "time, %.3f s for 8 universes, %zu frames\n",
      cards.size(), universes, cpu, wall, 8 * cpu / universes, sink->size());
}

// The same rig built from a configuration as the library builds it, on the
// steady clock, each universe sent as E1.31 to a loopback port where a socket
// lets the datagrams pile up unread: the CPU the whole process takes per second
// of real time, which the cards' cores must keep up with.
void RealTimeRigCost(double seconds) {
  UdpSocket receiver(UdpSocket::Options{Endpoint{*ParseIpv4("127.0.0.1"), 0}});
  const std::uint16_t port = receiver.LocalEndpoint().port;
  struct Placed {
    std::int16_t address;
    CardModel model;
  };
  const Placed placed[] = {{256, CardModel::kD2}, {288, CardModel::kA12}, {320, CardModel::kD2},
                           {352, CardModel::kD2}, {384, CardModel::kD2},  {416, CardModel::kD2}};
  std::string toml = "[network]\naddress = \"127.0.0.1\"\ndiscovery = false\n";
  int universes = 0;
  for (const Placed& p : placed) {
    toml += "[[card]]\naddress = " + std::to_string(p.address) + "\ntype = \"" +
            std::string(ModelName(p.model)) + "\"\nfirmware = \"loaded\"\nmodel = \"emulated\"\n";
    for (int u = 0; u < UniverseCount(p.model); ++u) {
      toml += "[[card.output]]\nuniverse = " + std::to_string(u) +
              "\ne131 = " + std::to_string(++universes) + "\ne131_unicast = [\"127.0.0.1\"]\n";
    }
  }
  const RigConfig config = LoadRigConfig(toml, "bench.toml");
  const auto rig = Rig::FromConfig(config);
  const SteadyNetClock clock;
  NetworkBridge bridge(config, *rig, clock, NetPorts{port, port});
  for (const auto& c : rig->cards()) {
    const ParamRows rows = Block(c->model());
    for (int r = 0; r < card::kParamBlockSize; ++r) c->Write(card::kParamBlock + r, rows[r]);
    for (int ch = 0; ch < card::kChannels; ++ch) c->Write(card::kOutput + ch, ch & 0xFF);
    c->Start();
  }
  std::this_thread::sleep_for(200ms);  // past the start
  auto framesSent = [&] {
    std::uint64_t frames = 0;
    for (const Placed& p : placed) {
      for (int u = 0; u < UniverseCount(p.model); ++u) {
        const auto stats = bridge.Stats(p.address, u);
        if (stats && stats->output) frames += stats->output->framesSent;
      }
    }
    return frames;
  };
  const std::uint64_t frames0 = framesSent();
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = CpuSeconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const std::uint64_t frames = framesSent() - frames0;
  for (const auto& c : rig->cards()) c->Stop();
  const double perSecond = cpu / wall;
  std::printf(
      "rig of %zu cards, %d universes in real time with E1.31 outputs, %.1f s: CPU %.3f s per "
      "second (%.4f s per universe, %.3f s for 8 universes: %.1f %% of a core), %.1f frames/s "
      "per universe sent\n",
      std::size(placed), universes, wall, perSecond, perSecond / universes,
      8 * perSecond / universes, 800 * perSecond / universes,
      static_cast<double>(frames) / wall / universes);
}

}  // namespace
}  // namespace kepdmx33

// kepdmx_bench_emulated_card [SECONDS]: the real-time run lasts SECONDS
// (default 3; 0 leaves it out, as under valgrind, where no core keeps up).
int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  for (auto model :
       {kepdmx33::CardModel::kA12, kepdmx33::CardModel::kA16, kepdmx33::CardModel::kD2}) {
    for (const auto& block : kepdmx33::kTimingBlocks) kepdmx33::FrameTime(model, block);
  }
  kepdmx33::RigCost();
  if (seconds > 0) kepdmx33::RealTimeRigCost(seconds);
  return 0;
}
