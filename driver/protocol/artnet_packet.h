// Art-Net 4 packets: ArtDmx (levels of one port-address) and the discovery
// pair ArtPoll / ArtPollReply. Pure functions over byte spans; no sockets.
//
// Every packet starts with "Art-Net\0" and a 16-bit OpCode, low byte first;
// most then carry the protocol version, high byte first. ArtDmx:
//   0..7 id, 8..9 OpCode 0x5000, 10..11 version (14), 12 sequence (0: not
//   used), 13 physical port, 14 SubUni (port-address bits 7..0), 15 Net (bits
//   14..8), 16..17 data length (1..512, high byte first), 18.. data. Senders
//   should send an even length of at least 2, and this library does; many
//   controllers send an odd one, or pad the datagram after the data (to 530
//   bytes, or to an even size), so a reader takes both: the length field says
//   how many slots there are, and the bytes after them are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/net_address.h"

namespace kepdmx33 {

inline constexpr std::uint16_t kArtNetPort = 6454;
inline constexpr std::uint16_t kArtNetVersion = 14;
inline constexpr std::uint16_t kArtNetMaxPortAddress = 0x7FFF;
inline constexpr std::uint16_t kOpPoll = 0x2000;
inline constexpr std::uint16_t kOpPollReply = 0x2100;
inline constexpr std::uint16_t kOpDmx = 0x5000;
inline constexpr std::size_t kArtDmxHeaderSize = 18;
inline constexpr std::size_t kArtDmxMaxPacketSize = kArtDmxHeaderSize + 512;
inline constexpr std::size_t kArtPollMinSize = 14;
inline constexpr std::size_t kArtPollReplySize = 239;
inline constexpr std::uint16_t kOpSync = 0x5200;
inline constexpr std::size_t kArtSyncSize = 14;

struct ArtDmx {
  std::uint8_t sequence = 0;
  std::uint8_t physical = 0;
  std::uint16_t portAddress = 0;        // 0..32767
  std::span<const std::uint8_t> slots;  // parsed: views into the packet, 1..512
};

// Writes an ArtDmx packet into out and returns its length. Slots beyond an odd
// count, or up to 2, are sent as 0 (the data length is even, at least 2).
// Throws std::invalid_argument for more than 512 slots, a port-address above
// 32767 or an out that is too small.
std::size_t BuildArtDmx(const ArtDmx& fields, std::span<std::uint8_t> out);

enum class ArtNetRefusal {
  kNone,
  kLength,       // shorter than the packet's header, or than the length it states
  kIdentifier,   // not "Art-Net\0"
  kOpCode,       // another kind of Art-Net packet
  kVersion,      // protocol version below 14
  kPortAddress,  // Net above 127
  kDataLength,   // data length 0 or above 512
};

// The OpCode of an Art-Net packet; nullopt when packet does not start with the
// identifier and an OpCode.
std::optional<std::uint16_t> ArtNetOpCode(std::span<const std::uint8_t> packet);

// Checks every length and field; on kNone, out holds the fields, viewing into
// packet: as many slots as the data length says, which the packet must hold;
// bytes after them are padding.
ArtNetRefusal ParseArtDmx(std::span<const std::uint8_t> packet, ArtDmx& out);

struct ArtPoll {
  std::uint8_t flags = 0;
  std::uint8_t diagPriority = 0;
};
// An ArtPoll of at least 14 bytes (later versions append fields, which are
// not needed to answer it).
ArtNetRefusal ParseArtPoll(std::span<const std::uint8_t> packet, ArtPoll& out);

// What a node that takes levels from one port-address says about itself: one
// ArtPollReply per port, told apart by BindIndex.
struct ArtPollReplyFields {
  Ipv4Address address;            // where controllers send ArtDmx
  std::uint16_t portAddress = 0;  // the port's 15-bit port-address
  std::uint8_t bindIndex = 1;     // 1.. for the node's ports, one reply each
  bool receiving = false;         // a controller's data is arriving on the port
  bool merging = false;           // levels of more than one controller merge on the port
  bool mergeLtp = false;          // ... the latest taking precedence (else the highest)
  std::string_view shortName;     // at most 17 bytes are sent
  std::string_view longName;      // at most 63 bytes are sent
  std::uint16_t version = 0;      // the node's software version, high byte first
  // NodeReport: "#0001 [count] text", count the replies sent so far (kept to
  // 0..9999); the text is cut to fit the 64 bytes.
  std::uint32_t replyCount = 0;
  std::string_view report = "kepdmx ok";
  std::array<std::uint8_t, 6> mac{};  // of the interface; zeros when not known
};

// The codes a reply names its maker by: the OEM code of a node without one of
// its own, and an ESTA manufacturer code kept for development.
inline constexpr std::uint16_t kArtNetOemUnknown = 0x00FF;
inline constexpr std::uint16_t kEstaPrototype = 0x7FF0;

// Writes a 239-byte ArtPollReply describing one output port (data flows from
// the network into the port) and returns its length. Throws
// std::invalid_argument for a port-address above 32767 or a small out.
std::size_t BuildArtPollReply(const ArtPollReplyFields& fields, std::span<std::uint8_t> out);

// ArtSync: a controller sends it after the ArtDmx of one moment, and nodes
// that have seen it output those levels together. 0..7 id, 8..9 OpCode 0x5200,
// 10..11 version 14, 12 Aux1 0, 13 Aux2 0. Writes the 14 bytes into out and
// returns 14; throws std::invalid_argument for a small out.
std::size_t BuildArtSync(std::span<std::uint8_t> out);
// An ArtSync of at least 14 bytes (the aux bytes are not looked at).
ArtNetRefusal ParseArtSync(std::span<const std::uint8_t> packet);

}  // namespace kepdmx33
