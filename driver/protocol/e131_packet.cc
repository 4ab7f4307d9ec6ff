/*
 * Builds and checks E1.31 data packets at fixed byte offsets, and sorts any incoming E1.31 packet
 * by its root and framing vectors. BuildE131Root and PutE131LayerLength write the shared preamble,
 * root layer and flags-and-length fields, and BuildE131Data and the sync builder lay their own
 * layers on top of them; LayerFits is the matching check. Parsing runs its checks in a fixed
 * order, returns the first refusal, and writes into out only after every check passes, leaving the
 * name and slots as views into the input.
 */
#include "protocol/e131_packet.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "protocol/byte_order.h"

namespace kepdmx33 {

namespace {

// Offsets of the fields within a data packet.
enum : std::size_t {
  // Offsets count from the packet's first byte; the DMP fields end at kStartCodeAt, so the first
  // slot lies at 126, kE131HeaderSize.
  kPreambleAt = 0,
  kPostambleAt = 2,
  kIdentifierAt = 4,
  kRootLengthAt = 16,
  kRootVectorAt = 18,
  kCidAt = 22,
  kFramingLengthAt = 38,
  kFramingVectorAt = 40,
  kSourceNameAt = 44,
  kPriorityAt = 108,
  kSyncAddressAt = 109,
  kSequenceAt = 111,
  kOptionsAt = 112,
  kUniverseAt = 113,
  kDmpLengthAt = 115,
  kDmpVectorAt = 117,
  kTypesAt = 118,
  kFirstAddressAt = 119,
  kIncrementAt = 121,
  kCountAt = 123,
  kStartCodeAt = 125,
};

// The 12-byte packet identifier, compared and copied as raw bytes; its three trailing zero bytes
// belong to it.
constexpr std::array<std::uint8_t, 12> kIdentifier = {'A', 'S', 'C', '-', 'E', '1',
                                                      '.', '1', '7', 0,   0,   0};
constexpr std::uint16_t kPreambleSize = 0x0010;
constexpr std::uint32_t kVectorRootData = 0x00000004;
constexpr std::uint32_t kVectorExtendedSync = 0x00000001;
constexpr std::uint32_t kVectorExtendedDiscovery = 0x00000002;
constexpr std::uint32_t kVectorFramingData = 0x00000002;
constexpr std::uint8_t kVectorDmpSetProperty = 0x02;
constexpr std::uint8_t kAddressAndDataType = 0xA1;
constexpr std::uint16_t kFlags = 0x7000;

// A flags-and-length field that covers the packet from at to its end.
bool LayerFits(std::span<const std::uint8_t> in, std::size_t at) {
  // Only the low 12 bits hold the length, which must equal the bytes from at to the end: in a full
  // 638-byte data packet the root field at 16 is 0x726E (622), framing at 38 is 0x7258 (600) and
  // DMP at 115 is 0x720B (523). The caller must make sure at + 2 lies inside in.
  const std::uint16_t field = Get16(in, at);
  return (field & 0xF000) == kFlags && (field & 0x0FFF) == in.size() - at;
}

}  // namespace

bool E131LayerFits(std::span<const std::uint8_t> packet, std::size_t at) {
  return at + 2 <= packet.size() && LayerFits(packet, at);
}

void BuildE131Root(std::uint32_t vector, const Cid& cid, std::span<std::uint8_t> packet) {
  // packet must hold at least kE131RootSize bytes, since the CID copy ends at byte 37.
  std::fill_n(packet.begin(), kE131RootSize, 0);
  Put16(packet, kPreambleAt, kPreambleSize);
  Put16(packet, kPostambleAt, 0);
  std::ranges::copy(kIdentifier, packet.begin() + kIdentifierAt);
  // The root length comes from packet.size(), so callers pass the span cut to the final packet
  // length, not a larger buffer.
  Put16(packet, kRootLengthAt,
        static_cast<std::uint16_t>(kFlags | (packet.size() - kRootLengthAt)));
  Put32(packet, kRootVectorAt, vector);
  std::ranges::copy(cid, packet.begin() + kCidAt);
}

void PutE131LayerLength(std::span<std::uint8_t> packet, std::size_t at) {
  Put16(packet, at, static_cast<std::uint16_t>(kFlags | (packet.size() - at)));
}

E131Kind E131PacketKind(std::span<const std::uint8_t> in) {
  // kE131RootSize + 6 is 44 bytes, enough for the framing vector at 40..43 read below; the upper
  // bound admits a full discovery page of 1144 bytes.
  if (in.size() < kE131RootSize + 6 || in.size() > kE131LargestPacketSize ||
      Get16(in, kPreambleAt) != kPreambleSize || Get16(in, kPostambleAt) != 0 ||
      !std::equal(kIdentifier.begin(), kIdentifier.end(), in.begin() + kIdentifierAt) ||
      !LayerFits(in, kRootLengthAt)) {
    return E131Kind::kNotE131;
  }
  const std::uint32_t root = Get32(in, kRootVectorAt);
  if (root == kVectorRootData) return E131Kind::kData;
  // Only extended packets, root vector 8, are told apart by their framing vector; any other root
  // vector is kOther.
  if (root != kE131RootExtendedVector) return E131Kind::kOther;
  switch (Get32(in, kFramingVectorAt)) {
    case kVectorExtendedSync:
      return E131Kind::kSync;
    case kVectorExtendedDiscovery:
      return E131Kind::kDiscovery;
    default:
      return E131Kind::kOther;
  }
}

std::size_t BuildE131Data(const E131Data& fields, std::span<std::uint8_t> out) {
  if (fields.slots.size() > kE131MaxSlots) {
    throw std::invalid_argument("E1.31 packet with more than 512 slots");
  }
  // A full universe gives 126 + 512 = 638 bytes; no slots give a 126-byte packet ending with the
  // start code.
  const std::size_t length = kE131HeaderSize + fields.slots.size();
  if (out.size() < length) throw std::invalid_argument("E1.31 packet buffer too small");
  // The source name is copied only up to its length, so the zeroed header supplies its terminating
  // NUL and padding.
  std::fill_n(out.begin(), kE131HeaderSize, 0);
  // Cutting to the exact length makes the root and layer length fields, computed from the span's
  // size, describe this packet rather than the whole buffer.
  const auto packet = out.first(length);
  BuildE131Root(kVectorRootData, fields.cid, packet);

  PutE131LayerLength(packet, kFramingLengthAt);
  Put32(out, kFramingVectorAt, kVectorFramingData);
  // At most 63 bytes are copied so byte 107, the last of the name field, stays 0 and the parser
  // finds a NUL.
  const std::size_t nameLength = std::min(fields.sourceName.size(), kE131SourceNameSize - 1);
  std::copy_n(fields.sourceName.begin(), nameLength, out.begin() + kSourceNameAt);
  out[kPriorityAt] = fields.priority;
  Put16(out, kSyncAddressAt, fields.syncAddress);
  out[kSequenceAt] = fields.sequence;
  out[kOptionsAt] = fields.options;
  Put16(out, kUniverseAt, fields.universe);

  PutE131LayerLength(packet, kDmpLengthAt);
  out[kDmpVectorAt] = kVectorDmpSetProperty;
  out[kTypesAt] = kAddressAndDataType;
  Put16(out, kFirstAddressAt, 0);
  Put16(out, kIncrementAt, 1);
  // The property value count includes the start code: 512 slots give 513.
  Put16(out, kCountAt, static_cast<std::uint16_t>(1 + fields.slots.size()));
  out[kStartCodeAt] = fields.startCode;
  std::ranges::copy(fields.slots, out.begin() + kE131HeaderSize);
  return length;
}

E131Refusal ParseE131Data(std::span<const std::uint8_t> in, E131Data& out) {
  // Sizes first: every later read lies inside the header.
  if (in.size() < kE131HeaderSize || in.size() > kE131MaxPacketSize) return E131Refusal::kLength;
  if (Get16(in, kPreambleAt) != kPreambleSize || Get16(in, kPostambleAt) != 0 ||
      !std::equal(kIdentifier.begin(), kIdentifier.end(), in.begin() + kIdentifierAt)) {
    return E131Refusal::kPreamble;
  }
  if (!LayerFits(in, kRootLengthAt)) return E131Refusal::kRootLayer;
  // Sync and discovery packets pass the root checks and are refused here as kNotData;
  // E131PacketKind is what tells them apart.
  if (Get32(in, kRootVectorAt) != kVectorRootData) return E131Refusal::kNotData;
  if (!LayerFits(in, kFramingLengthAt) || Get32(in, kFramingVectorAt) != kVectorFramingData) {
    return E131Refusal::kFramingLayer;
  }
  const auto name = in.subspan(kSourceNameAt, kE131SourceNameSize);
  // The name ends at the first NUL; bytes after it within the 64 are ignored.
  const auto nul = std::ranges::find(name, 0);
  if (nul == name.end()) return E131Refusal::kSourceName;
  if (in[kPriorityAt] > kE131MaxPriority) return E131Refusal::kPriority;
  // Sync address 0 passes here, unlike the universe below, which must be 1..63999.
  if (Get16(in, kSyncAddressAt) > kE131MaxUniverse) return E131Refusal::kSyncAddress;
  const std::uint16_t universe = Get16(in, kUniverseAt);
  if (universe < kE131MinUniverse || universe > kE131MaxUniverse) return E131Refusal::kUniverse;
  if (!LayerFits(in, kDmpLengthAt) || in[kDmpVectorAt] != kVectorDmpSetProperty ||
      in[kTypesAt] != kAddressAndDataType || Get16(in, kFirstAddressAt) != 0 ||
      Get16(in, kIncrementAt) != 1) {
    return E131Refusal::kDmpLayer;
  }
  // The count covers the start code and every byte after it, so extra trailing bytes are refused:
  // a 638-byte packet needs a count of 513.
  if (Get16(in, kCountAt) != in.size() - kStartCodeAt) return E131Refusal::kPropertyCount;

  // out is written only after every check has passed, so a refused packet leaves it as it was.
  std::copy_n(in.begin() + kCidAt, out.cid.size(), out.cid.begin());
  out.sourceName = std::string_view(reinterpret_cast<const char*>(name.data()),
                                    static_cast<std::size_t>(nul - name.begin()));
  out.priority = in[kPriorityAt];
  out.syncAddress = Get16(in, kSyncAddressAt);
  out.sequence = in[kSequenceAt];
  out.options = in[kOptionsAt];
  out.universe = universe;
  out.startCode = in[kStartCodeAt];
  out.slots = in.subspan(kE131HeaderSize);
  return E131Refusal::kNone;
}

bool E131SequenceAccepted(std::uint8_t last, std::uint8_t next) {
  // The byte difference is read as signed: last 250, next 3 gives 9 and counts; last 10, next 0
  // gives -10 and is refused; last 10, next 246 gives -20 and counts; an equal number gives 0 and
  // is refused.
  const auto difference = static_cast<std::int8_t>(static_cast<std::uint8_t>(next - last));
  return difference > 0 || difference <= -20;
}

Ipv4Address E131Group(std::uint16_t universe) {
  // The universe fills the low 16 bits: universe 1 gives 0xEFFF0001, 239.255.0.1.
  return Ipv4Address{0xEFFF0000u | universe};
}

Ipv6Address E131Group6(std::uint16_t universe) {
  // Bytes not set below stay 0 from the array's value initialisation, so universe 7 gives
  // ff18::8300:7.
  Ipv6Address group;
  group.bytes[0] = 0xFF;
  group.bytes[1] = 0x18;
  group.bytes[12] = 0x83;
  group.bytes[14] = static_cast<std::uint8_t>(universe >> 8);
  group.bytes[15] = static_cast<std::uint8_t>(universe);
  return group;
}

}  // namespace kepdmx33
