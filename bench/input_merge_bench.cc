// The cost of one packet at a merging network input, on the receiving thread:
// the sequence rule, the source's levels kept, the merge of every source's
// levels and the card written. Sources: how many send the universe, all at one
// priority so that every one counts in each slot's merge.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "card/virtual_card.h"
#include "net/universe_input.h"

namespace {

using namespace kepdmx33;

void MergeOnePacket(benchmark::State& state, MergeMode mode, bool slotPriorities) {
  const auto sources = static_cast<std::uint8_t>(state.range(0));
  VirtualCard card{256, CardModel::kD2};
  InputConfig config;
  config.address = 256;
  config.netUniverse = 1;
  config.accept = AcceptFrom::kAny;
  config.maxSources = sources;
  config.merge = mode;
  UniverseInput input(config, card);
  std::vector<std::uint8_t> slots(512);
  const std::vector<std::uint8_t> priorities(512, 100);
  E131Data packet;
  packet.sourceName = "bench";
  packet.universe = 1;
  UniverseInput::TimePoint now{};
  std::uint8_t sequence = 0;
  auto send = [&](std::uint8_t source, std::uint8_t startCode) {
    packet.cid.fill(source);
    packet.sequence = sequence;
    packet.startCode = startCode;
    packet.slots = startCode == 0 ? std::span<const std::uint8_t>(slots) : priorities;
    input.OnE131(packet, Ipv4Address{0x7F000001}, now);
  };
  for (std::uint8_t s = 0; s < sources; ++s) send(s, 0);
  ++sequence;
  for (std::uint8_t s = 0; slotPriorities && s < sources; ++s) send(s, kSlotPriorityStartCode);
  std::uint8_t next = 0;
  for (auto _ : state) {
    if (next == 0) ++sequence;
    slots[next] = sequence;
    send(next, 0);
    next = static_cast<std::uint8_t>((next + 1) % sources);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HtpPacket(benchmark::State& state) {
  MergeOnePacket(state, MergeMode::kHtp, false);
}
void BM_HtpPacketSlotPriorities(benchmark::State& state) {
  MergeOnePacket(state, MergeMode::kHtp, true);
}
void BM_SinglePacket(benchmark::State& state) {
  MergeOnePacket(state, MergeMode::kSingle, false);
}

BENCHMARK(BM_HtpPacket)->Arg(1)->Arg(2)->Arg(8)->Arg(64);
BENCHMARK(BM_HtpPacketSlotPriorities)->Arg(2)->Arg(8);
BENCHMARK(BM_SinglePacket)->Arg(2)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
