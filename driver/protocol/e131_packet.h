// E1.31 (sACN) data packets: building one from a frame and checking one that
// arrived, byte for byte. Pure functions over byte spans; no sockets.
//
// A data packet is three nested layers in network byte order:
//   0..15    preamble size 0x0010, postamble size 0, "ASC-E1.17\0\0\0"
//   16..37   root layer: flags and length, vector 4 (data), CID
//   38..114  framing layer: flags and length, vector 2, source name (64 bytes,
//            NUL-terminated), priority, synchronisation address, sequence,
//            options, universe
//   115..    DMP layer: flags and length, vector 2, address and data type 0xA1,
//            first address 0, increment 1, property value count (start code
//            plus slots), start code, slots
// Each flags-and-length field holds 0x7 in its top four bits and, below, the
// number of bytes from its own first byte to the end of the packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/cid.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

inline constexpr std::uint16_t kE131Port = 5568;
inline constexpr std::size_t kE131HeaderSize = 126;  // everything before the first slot
inline constexpr std::size_t kE131MaxSlots = 512;
inline constexpr std::size_t kE131MaxPacketSize = kE131HeaderSize + kE131MaxSlots;
// The largest E1.31 packet of any kind: a universe discovery page of 512
// universes (e131_discovery.h).
inline constexpr std::size_t kE131LargestPacketSize = 120 + 2 * 512;
inline constexpr std::uint16_t kE131MinUniverse = 1;
inline constexpr std::uint16_t kE131MaxUniverse = 63999;
inline constexpr std::uint8_t kE131MaxPriority = 200;
inline constexpr std::uint8_t kE131DefaultPriority = 100;
inline constexpr std::size_t kE131SourceNameSize = 64;  // with its terminating NUL

// Option bits.
inline constexpr std::uint8_t kE131Preview = 0x80;
inline constexpr std::uint8_t kE131StreamTerminated = 0x40;
inline constexpr std::uint8_t kE131ForceSync = 0x20;

// The fields of one data packet. The views point into the packet that was
// parsed (or the caller's storage, for building) and live as long as it does.
struct E131Data {
  Cid cid{};
  std::string_view sourceName;  // without the NUL; building keeps at most 63 bytes
  std::uint8_t priority = kE131DefaultPriority;
  std::uint16_t syncAddress = 0;
  std::uint8_t sequence = 0;
  std::uint8_t options = 0;
  std::uint16_t universe = kE131MinUniverse;
  std::uint8_t startCode = 0;
  std::span<const std::uint8_t> slots;  // 0..512
};

// The kind of an E1.31 packet, from its preamble and root layer (checked) and
// its root and framing vectors. Every kind but kNotE131 has its root layer and
// the framing layer's flags, length and vector inside the packet; the parser
// of that kind checks the rest.
enum class E131Kind {
  kNotE131,    // too short or long, a wrong preamble or root length
  kData,       // root vector 4: ParseE131Data
  kSync,       // extended (root vector 8), framing vector 1: synchronisation
  kDiscovery,  // extended, framing vector 2: universe discovery
  kOther,      // another vector
};
E131Kind E131PacketKind(std::span<const std::uint8_t> packet);

// Every E1.31 packet starts with the preamble and the root layer (flags and
// length, vector, CID): 38 bytes; the framing layer's flags and length follow.
inline constexpr std::size_t kE131RootSize = 38;
inline constexpr std::uint32_t kE131RootExtendedVector = 0x00000008;
// Writes preamble and root layer, with vector and cid, for a packet of
// packet.size() bytes (at least kE131RootSize).
void BuildE131Root(std::uint32_t vector, const Cid& cid, std::span<std::uint8_t> packet);
// Writes the flags-and-length field at `at` to cover the packet to its end.
void PutE131LayerLength(std::span<std::uint8_t> packet, std::size_t at);
// Whether the flags-and-length field at `at` lies in the packet, has the flags
// 0x7 and covers exactly the rest of it.
bool E131LayerFits(std::span<const std::uint8_t> packet, std::size_t at);

// Writes the data packet of fields into out and returns its length,
// kE131HeaderSize + slots. Throws std::invalid_argument when out is too small
// or there are more than 512 slots.
std::size_t BuildE131Data(const E131Data& fields, std::span<std::uint8_t> out);

// Why a packet was refused; kNone for a well-formed data packet.
enum class E131Refusal {
  kNone,
  kLength,         // shorter than a header or longer than 512 slots
  kPreamble,       // preamble size, postamble size or packet identifier
  kRootLayer,      // root flags and length
  kNotData,        // a root vector other than data (synchronisation, discovery, ...)
  kFramingLayer,   // framing flags and length, or its vector
  kSourceName,     // no NUL within the 64 bytes
  kPriority,       // above 200
  kSyncAddress,    // above 63999
  kUniverse,       // 0 or above 63999
  kDmpLayer,       // DMP flags and length, vector, types, first address, increment
  kPropertyCount,  // not start code plus the slots in the packet
};

// Checks every length and field of packet; on kNone, out holds its fields,
// viewing into packet.
E131Refusal ParseE131Data(std::span<const std::uint8_t> packet, E131Data& out);

// The sequence rule: a packet counts when its sequence number is newer than
// the last one counted from the source, or at least 20 behind it (a source that
// restarted). Differences are taken modulo 256 as signed bytes: -19..0 refuse.
bool E131SequenceAccepted(std::uint8_t last, std::uint8_t next);

// The multicast group of a universe: 239.255.hi.lo.
Ipv4Address E131Group(std::uint16_t universe);
// The universe's IPv6 group: ff18::8300:XXXX, the universe in the last 16 bits.
Ipv6Address E131Group6(std::uint16_t universe);

}  // namespace kepdmx33
