// The cards' side of a refresh: what a level costs on its way into a virtual
// card, a driver call per byte against a block of bytes, and how closely
// hardware repeat keeps its frame rate on the steady clock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "card/frame_sink.h"
#include "card/virtual_card.h"
#include "card_map.h"
#include "rig/rig.h"

namespace kepdmx33 {
namespace {

namespace card = kepdmx::card;

constexpr std::int16_t kAddress = 288;

// A universe's levels as a block, as the refresh would hand them over.
std::vector<kdx33_Byte> Levels() {
  std::vector<kdx33_Byte> bytes(card::kChannels);
  for (int ch = 0; ch < card::kChannels; ++ch) {
    bytes[ch] = {static_cast<std::int16_t>(card::kOutput + ch), static_cast<std::int16_t>(ch)};
  }
  return bytes;
}

void BM_WriteByteByByte(benchmark::State& state) {
  auto rig = Rig::DefaultRig();
  const std::vector<kdx33_Byte> levels = Levels();
  for (auto _ : state) {
    for (const kdx33_Byte& byte : levels) {
      benchmark::DoNotOptimize(rig->WByte(kAddress, byte.offset, byte.value));
    }
  }
  state.SetItemsProcessed(state.iterations() * card::kChannels);
}
BENCHMARK(BM_WriteByteByByte)->Name("Write512/WByte");

void BM_WriteBlock(benchmark::State& state) {
  auto rig = Rig::DefaultRig();
  const std::vector<kdx33_Byte> levels = Levels();
  for (auto _ : state) benchmark::DoNotOptimize(rig->WriteBytes(kAddress, levels));
  state.SetItemsProcessed(state.iterations() * card::kChannels);
}
BENCHMARK(BM_WriteBlock)->Name("Write512/WriteBytes");

void BM_ReadByteByByte(benchmark::State& state) {
  auto rig = Rig::DefaultRig();
  const std::vector<kdx33_Byte> levels = Levels();
  for (auto _ : state) {
    for (const kdx33_Byte& byte : levels)
      benchmark::DoNotOptimize(rig->RByte(kAddress, byte.offset));
  }
  state.SetItemsProcessed(state.iterations() * card::kChannels);
}
BENCHMARK(BM_ReadByteByByte)->Name("Read512/RByte");

void BM_ReadBlock(benchmark::State& state) {
  auto rig = Rig::DefaultRig();
  std::vector<kdx33_Byte> levels = Levels();
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig->ReadBytes(kAddress, levels));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * card::kChannels);
}
BENCHMARK(BM_ReadBlock)->Name("Read512/ReadBytes");

// Counts frames and notes when the first and the last arrived.
class ArrivalSink final : public FrameSink {
 public:
  using Clock = std::chrono::steady_clock;
  void OnFrame(const Frame& frame) override {
    const auto now = Clock::now().time_since_epoch().count();
    if (frames_.fetch_add(1, std::memory_order_relaxed) == 0) {
      first_.store(now, std::memory_order_relaxed);
      period_.store(frame.Period().count(), std::memory_order_relaxed);
    }
    last_.store(now, std::memory_order_relaxed);
  }
  // Read after the card has stopped: its worker, the only writer, is joined.
  std::int64_t frames() const { return frames_.load(std::memory_order_relaxed); }
  double Seconds() const {
    return std::chrono::duration<double>(Clock::duration(last_.load(std::memory_order_relaxed) -
                                                         first_.load(std::memory_order_relaxed)))
        .count();
  }
  double PeriodSeconds() const {
    return std::chrono::duration<double>(Clock::duration(period_.load(std::memory_order_relaxed)))
        .count();
  }

 private:
  std::atomic<std::int64_t> frames_{0};
  std::atomic<Clock::rep> first_{0};
  std::atomic<Clock::rep> last_{0};
  std::atomic<Clock::rep> period_{0};
};

// A card in hardware repeat with frames of 8 slots (a period of about 0.6 ms)
// for two seconds: the frames that arrived against those the period asks for
// in the time between the first and the last, in percent.
void BM_HardwareRepeatRate(benchmark::State& state) {
  for (auto _ : state) {
    VirtualCard a16(256, CardModel::kA16);
    a16.InstallOwnImage();
    const std::vector<std::pair<int, std::int16_t>> rows = {
        {0, 50}, {2, 10}, {3, 8}, {4, 0}, {5, card::kHardRepeat}, {6, 4}};
    for (const auto& [row, value] : rows) a16.Write(card::kParamBlock + row, value);
    auto sink = std::make_shared<ArrivalSink>();
    a16.AddSink(sink);
    a16.Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    a16.Stop();
    const double expected = sink->Seconds() / sink->PeriodSeconds() + 1;
    state.counters["frames"] = static_cast<double>(sink->frames());
    state.counters["rate_error_pct"] = (static_cast<double>(sink->frames()) / expected - 1) * 100.0;
  }
}
BENCHMARK(BM_HardwareRepeatRate)
    ->Name("HardwareRepeat/RateError")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kepdmx33

BENCHMARK_MAIN();
