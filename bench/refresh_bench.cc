// One refresh tick over in-process virtual cards, as a share of the default
// frame time, and the cost of Send and Receive.
//
// The Library variants go the whole way an application's tick goes: through the
// binding onto libkepdmx33.so, whose cards (eight dual cards, written to the
// configuration file this benchmark makes) send every universe as E1.31
// multicast on the loopback interface. Their ticks come a frame time apart, so
// that the outputs' rate cap lets every frame out, as in a show.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "platform/dynamic_card_driver.h"
#include "refresh/refresh_engine.h"
#include "rig/rig.h"
#include "support/fake_host.h"
#include "support/manual_timer.h"
#include "support/quiet_driver.h"
#include "support/rig_driver.h"

namespace kepdmx::test {
namespace {

using kepdmx33::CardModel;

constexpr double kFrameSeconds = 0.0227;  // the default frame: 512 slots, 88 µs break

// kVirtual: virtual cards; kNone: a driver that answers at once (QuietDriver),
// the engine's own share of a tick; kLibrary: the cards of libkepdmx33.so with
// their network outputs, through the binding.
enum class Cards { kVirtual, kNone, kLibrary };

constexpr int kLibraryCards = 8;  // dual cards at 256, 288, ...

// The library's configuration: every universe of every card out as E1.31.
std::string LibraryConfig() {
  std::string text = "[network]\ninterface = \"127.0.0.1\"\nsource_name = \"kepdmx bench\"\n";
  for (int c = 0; c < kLibraryCards; ++c) {
    text += "[[card]]\naddress = " + std::to_string(256 + 32 * c) +
            "\ntype = \"D2\"\nfirmware = \"loaded\"\n";
    for (int k = 0; k < 2; ++k) {
      text += "[[card.output]]\nuniverse = " + std::to_string(k) +
              "\ne131 = " + std::to_string(2 * c + k + 1) + "\n";
    }
  }
  return text;
}

// A new control over a rig of initialised cards, one card every 32 addresses
// from 256, entered in the tables as initialisation leaves them.
struct Setup {
  Setup(CardModel model, int cards, Cards kind = Cards::kVirtual) {
    std::vector<kepdmx33::CardConfig> configs;
    for (int i = 0; i < cards; ++i) {
      configs.push_back({static_cast<std::int16_t>(256 + 32 * i), model, true});
    }
    rig = std::make_unique<kepdmx33::Rig>(configs);
    if (kind == Cards::kVirtual) {
      driver = std::make_unique<RigDriver>(*rig);
    } else if (kind == Cards::kLibrary) {
      driver = std::make_unique<DynamicCardDriver>(KEPDMX33_LIBRARY_PATH);
    } else {
      driver = std::make_unique<QuietDriver>();
    }
    runtime = std::make_unique<Runtime>(*driver, timer, sysdir);
    dmx = std::make_unique<DMX>(*runtime, host);
    dmx->UserControl_InitProperties();
    ModDMX& m = ModuleOf(*runtime);
    const int perCard = model == CardModel::kD2 ? 2 : 1;
    int u = 0;
    for (const auto& c : configs) {
      for (int i = 0; i < perCard; ++i, ++u) {
        m.cards.CardAddress[u] = c.address;
        m.cardState.Identify(u, kepdmx33::TypeCode(model), c.address);
      }
      if (model == CardModel::kD2) driver->vbDMXResOff(c.address);
    }
    m.cards.UniverseCount = static_cast<std::uint8_t>(u);
    universes = u;
  }

  // A level in every universe: every level of every card is written next tick.
  void MarkAllLevels() {
    for (int u = 0; u < universes; ++u) dmx->Send(static_cast<std::uint8_t>(u), 0, 1);
  }

  std::unique_ptr<kepdmx33::Rig> rig;
  std::unique_ptr<CardDriver> driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  std::unique_ptr<Runtime> runtime;
  FakeHost host;
  std::unique_ptr<DMX> dmx;
  int universes = 0;
};

// Runs one tick per iteration after prepare() and reports the tick's time as a
// percentage of the default frame time.
template <class Prepare>
void RunTicks(benchmark::State& state, Setup& s, Prepare prepare) {
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  for (auto _ : state) {
    prepare();
    const auto start = Clock::now();
    TimerTick(*s.runtime);
    total += Clock::now() - start;
  }
  const double tick =
      std::chrono::duration<double>(total).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["frame_pct"] = tick / kFrameSeconds * 100.0;
  if (ModuleOf(*s.runtime).tickDiagnostics.errors != 0) state.SkipWithError("tick errors");
}

// 16 single-universe cards; a level stays marked on them, so every tick
// rewrites all 512 levels of each.
void BM_TickSingleCards(benchmark::State& state, Cards kind) {
  Setup s(CardModel::kA12, 16, kind);
  s.MarkAllLevels();
  RunTicks(state, s, [] {});
}
BENCHMARK_CAPTURE(BM_TickSingleCards, VirtualCards, Cards::kVirtual)
    ->Name("Tick/16xA12/VirtualCards")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TickSingleCards, NullDriver, Cards::kNone)
    ->Name("Tick/16xA12/NullDriver")
    ->Unit(benchmark::kMicrosecond);

// 4 dual cards (8 universes), both universes' levels written on every tick:
// the dual card's cycle clears its mark, so each tick is prepared by a Send.
void BM_TickDualCards(benchmark::State& state, Cards kind) {
  Setup s(CardModel::kD2, 4, kind);
  RunTicks(state, s, [&] { s.MarkAllLevels(); });
}
BENCHMARK_CAPTURE(BM_TickDualCards, VirtualCards, Cards::kVirtual)
    ->Name("Tick/4xD2/VirtualCards")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TickDualCards, NullDriver, Cards::kNone)
    ->Name("Tick/4xD2/NullDriver")
    ->Unit(benchmark::kMicrosecond);

// Dual cards of the library (16 or 8 universes) with every level written on
// every tick, ticks a frame time apart.
void BM_TickLibrary(benchmark::State& state) {
  Setup s(CardModel::kD2, static_cast<int>(state.range(0)), Cards::kLibrary);
  auto next = std::chrono::steady_clock::now();
  RunTicks(state, s, [&] {
    s.MarkAllLevels();
    next += std::chrono::microseconds(static_cast<int>(kFrameSeconds * 1e6));
    std::this_thread::sleep_until(next);
  });
}
BENCHMARK(BM_TickLibrary)
    ->Name("Tick/Library/E1.31/DualCards")
    ->Arg(8)
    ->Arg(4)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void BM_Send(benchmark::State& state) {
  Setup s(CardModel::kA12, 1);
  std::uint8_t v = 0;
  int ch = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.dmx->Send(0, static_cast<std::int16_t>(ch), v++));
    ch = (ch + 1) & (card::kChannels - 1);
  }
}
BENCHMARK(BM_Send)->Name("Send");

void BM_Receive(benchmark::State& state) {
  Setup s(CardModel::kA12, 1);
  s.dmx->Receive(0, 0);  // the first call only enables receiving
  int ch = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.dmx->Receive(0, static_cast<std::int16_t>(ch)));
    ch = (ch + 1) & (card::kChannels - 1);
  }
}
BENCHMARK(BM_Receive)->Name("Receive");

}  // namespace
}  // namespace kepdmx::test

int main(int argc, char** argv) {
  // The library reads its configuration when it loads, at the first tick of a
  // Library variant.
  const std::string config = (std::filesystem::temp_directory_path() /
                              ("kepdmx-bench-" + std::to_string(getpid()) + ".toml"))
                                 .string();
  std::ofstream(config) << kepdmx::test::LibraryConfig();
  setenv("KEPDMX33_CONFIG", config.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(config);
  return 0;
}
