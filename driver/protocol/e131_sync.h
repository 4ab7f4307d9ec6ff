// The E1.31 synchronization packet: after the data packets of one moment, a
// source sends it to the synchronization universe named in their framing layer,
// and receivers that held those packets' levels apply them all at once.
//
// 49 bytes, network byte order:
//   0..37   preamble and root layer (e131_packet.h), root vector 8 (extended)
//   38..39  framing flags and length (0x700B)
//   40..43  framing vector 1 (synchronization)
//   44      sequence number, counted per synchronization universe
//   45..46  synchronization address 1..63999
//   47..48  reserved: sent as 0, not looked at
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/cid.h"

namespace kepdmx33 {

inline constexpr std::size_t kE131SyncSize = 49;

struct E131Sync {
  Cid cid{};
  std::uint8_t sequence = 0;
  std::uint16_t syncAddress = 1;
};

// Writes the sync packet of fields into out and returns its length,
// kE131SyncSize. Throws std::invalid_argument when out is too small or the
// address is not 1..63999.
std::size_t BuildE131Sync(const E131Sync& fields, std::span<std::uint8_t> out);

// Why a packet was refused as a sync packet; kNone for a well-formed one.
enum class E131SyncRefusal {
  kNone,
  kLength,        // not 49 bytes
  kPreamble,      // preamble size, postamble size or packet identifier
  kRootLayer,     // root flags and length
  kNotSync,       // another root or framing vector
  kFramingLayer,  // framing flags and length
  kSyncAddress,   // 0 or above 63999
};

// Checks every length and field of packet; on kNone, out holds its fields.
E131SyncRefusal ParseE131Sync(std::span<const std::uint8_t> packet, E131Sync& out);

}  // namespace kepdmx33
