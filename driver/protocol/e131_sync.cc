/*
 * Builds and checks the 49-byte E1.31 synchronisation packet, reusing BuildE131Root,
 * PutE131LayerLength and E131LayerFits for the root layer and the framing length field. The
 * builder throws on a short buffer or an address outside 1..63999; the parser returns the first
 * failed check and fills out only after all of them pass.
 */
#include "protocol/e131_sync.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "protocol/byte_order.h"
#include "protocol/e131_packet.h"

namespace kepdmx33 {

namespace {

enum : std::size_t {
  kRootLengthAt = 16,
  kRootVectorAt = 18,
  kCidAt = 22,
  kFramingLengthAt = 38,
  kFramingVectorAt = 40,
  kSequenceAt = 44,
  kSyncAddressAt = 45,
  kReservedAt = 47,
};

constexpr std::uint32_t kVectorExtendedSync = 0x00000001;
// Preamble size, postamble size and identifier as one 16-byte block, so a single comparison covers
// all three.
constexpr std::array<std::uint8_t, 16> kPreamble = {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-',
                                                    'E',  '1',  '.',  '1',  '7', 0,   0,   0};

}  // namespace

std::size_t BuildE131Sync(const E131Sync& fields, std::span<std::uint8_t> out) {
  if (out.size() < kE131SyncSize) throw std::invalid_argument("E1.31 sync buffer too small");
  if (fields.syncAddress < kE131MinUniverse || fields.syncAddress > kE131MaxUniverse) {
    throw std::invalid_argument("E1.31 sync address outside 1..63999");
  }
  const auto packet = out.first(kE131SyncSize);
  BuildE131Root(kE131RootExtendedVector, fields.cid, packet);
  PutE131LayerLength(packet, kFramingLengthAt);
  Put32(packet, kFramingVectorAt, kVectorExtendedSync);
  packet[kSequenceAt] = fields.sequence;
  Put16(packet, kSyncAddressAt, fields.syncAddress);
  // The reserved bytes are written as 0; the parser never reads them.
  Put16(packet, kReservedAt, 0);
  return kE131SyncSize;
}

E131SyncRefusal ParseE131Sync(std::span<const std::uint8_t> in, E131Sync& out) {
  // The size first: every later read lies inside the packet.
  if (in.size() != kE131SyncSize) return E131SyncRefusal::kLength;
  if (!std::equal(kPreamble.begin(), kPreamble.end(), in.begin())) {
    return E131SyncRefusal::kPreamble;
  }
  if (!E131LayerFits(in, kRootLengthAt)) return E131SyncRefusal::kRootLayer;
  // The vectors are checked before the framing length so that a packet of another kind is reported
  // as kNotSync rather than as a layer error.
  if (Get32(in, kRootVectorAt) != kE131RootExtendedVector ||
      Get32(in, kFramingVectorAt) != kVectorExtendedSync) {
    return E131SyncRefusal::kNotSync;
  }
  // In a sync packet the framing field covers 11 bytes, 0x700B, and the root field at 16 covers
  // 33, 0x7021.
  if (!E131LayerFits(in, kFramingLengthAt)) return E131SyncRefusal::kFramingLayer;
  const std::uint16_t address = Get16(in, kSyncAddressAt);
  if (address < kE131MinUniverse || address > kE131MaxUniverse) {
    return E131SyncRefusal::kSyncAddress;
  }
  std::copy_n(in.begin() + kCidAt, out.cid.size(), out.cid.begin());
  out.sequence = in[kSequenceAt];
  out.syncAddress = address;
  return E131SyncRefusal::kNone;
}

}  // namespace kepdmx33
