// Two or more sources interleaved into the merging inputs: E1.31 (levels,
// per-slot priorities, ends of streams, preview) and ArtDmx packets of several
// senders, with time moving between them, from the fuzz input. The inputs
// never read outside a packet, and their figures stay consistent.
//
// The input: one byte of settings (bit 0: E1.31 "single", bit 1: Art-Net
// "ltp", bits 2..4: max_sources - 1), then records of a header byte (bits
// 0..1: the source, bit 2: Art-Net, bit 3: per-slot priorities, bit 4: stream
// terminated, bit 5: preview, bits 6..7: time to move on: 0, 100 ms, 1 s, 3 s),
// a priority, a sequence number and a count c, followed by up to 2c slots.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "card/virtual_card.h"
#include "net/universe_input.h"

namespace {

using namespace kepdmx33;
using namespace std::chrono_literals;

InputConfig Config(int universe, NetProtocol protocol, MergeMode merge, int maxSources) {
  InputConfig config;
  config.address = 256;
  config.universe = universe;
  config.protocol = protocol;
  config.netUniverse = 1;
  config.accept = AcceptFrom::kAny;
  config.maxSources = maxSources;
  config.merge = merge;
  return config;
}

void Check(const UniverseInput& input, int limit) {
  const InputStats stats = input.Stats();
  // Lost: no source gives levels, though one may have sent per-slot priorities.
  if (stats.activeSources > limit || stats.merging > stats.activeSources ||
      (stats.lost && stats.merging != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VirtualCard card{256, CardModel::kD2};
  if (size < 1) return 0;
  const std::uint8_t settings = data[0];
  const int maxSources = ((settings >> 2) & 7) + 1;
  UniverseInput e131(Config(0, NetProtocol::kE131,
                            (settings & 1) ? MergeMode::kSingle : MergeMode::kHtp, maxSources),
                     card);
  UniverseInput artnet(Config(1, NetProtocol::kArtNet,
                              (settings & 2) ? MergeMode::kLtp : MergeMode::kHtp, maxSources),
                       card);
  UniverseInput::TimePoint now{};
  constexpr std::chrono::milliseconds kSteps[] = {0ms, 100ms, 1000ms, 3000ms};

  std::size_t at = 1;
  while (size - at >= 4) {
    const std::uint8_t header = data[at];
    const std::uint8_t priority = data[at + 1];
    const std::uint8_t sequence = data[at + 2];
    const std::size_t wanted = std::size_t{data[at + 3]} * 2;
    at += 4;
    const std::size_t count = std::min(wanted, size - at);
    const std::span<const std::uint8_t> slots(data + at, count);
    at += count;

    now += kSteps[header >> 6];
    const std::uint8_t source = header & 3;
    const Ipv4Address from{0x7F000001u + source};
    if ((header & 4) != 0) {
      artnet.OnArtDmx({sequence, 0, 1, slots}, from, now);
    } else {
      E131Data packet;
      packet.cid.fill(source);
      packet.sourceName = "fuzz";
      packet.priority = static_cast<std::uint8_t>(priority % (kE131MaxPriority + 1));
      packet.sequence = sequence;
      packet.options = static_cast<std::uint8_t>(((header & 16) ? kE131StreamTerminated : 0) |
                                                 ((header & 32) ? kE131Preview : 0));
      packet.universe = 1;
      packet.startCode = (header & 8) ? kSlotPriorityStartCode : 0;
      packet.slots = slots;
      e131.OnE131(packet, from, now);
    }
    e131.CheckSources(now);
    artnet.CheckSources(now);
    Check(e131, maxSources);
    Check(artnet, std::min(maxSources, kArtNetMergeSources));
  }
  return 0;
}
