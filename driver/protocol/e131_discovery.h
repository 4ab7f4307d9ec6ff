// E1.31 universe discovery packets: a source lists the universes it sends,
// every kE131DiscoveryInterval, to the discovery universe's group. A list of
// more than 512 universes takes several pages, numbered 0..last page.
//
//   0..37     preamble and root layer, vector 8 (extended)
//   38..111   framing layer: flags and length, vector 2 (discovery), source
//             name (64 bytes, NUL-terminated), 4 reserved bytes
//   112..119  discovery layer: flags and length, vector 1 (universe list),
//             page, last page
//   120..     the universes, 2 bytes each, ascending, at most 512
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/cid.h"
#include "protocol/e131_packet.h"
#include "protocol/net_address.h"

namespace kepdmx33 {

inline constexpr std::uint16_t kE131DiscoveryUniverse = 64214;
inline constexpr std::chrono::seconds kE131DiscoveryInterval{10};
inline constexpr std::size_t kE131DiscoveryHeaderSize = 120;
inline constexpr std::size_t kE131DiscoveryPageUniverses = 512;
inline constexpr std::size_t kE131DiscoveryMaxPacketSize =
    kE131DiscoveryHeaderSize + 2 * kE131DiscoveryPageUniverses;
static_assert(kE131DiscoveryMaxPacketSize == kE131LargestPacketSize);

// The fields of one discovery page. sourceName views into the packet parsed
// (or the caller's storage, for building).
struct E131Discovery {
  Cid cid{};
  std::string_view sourceName;  // without the NUL; building keeps at most 63 bytes
  std::uint8_t page = 0;
  std::uint8_t lastPage = 0;
  std::vector<std::uint16_t> universes;  // ascending, at most 512
};

// Writes one page into out and returns its length, kE131DiscoveryHeaderSize +
// 2 per universe. Throws std::invalid_argument when out is too small, or the
// universes are more than 512 or not ascending.
std::size_t BuildE131Discovery(const E131Discovery& fields, std::span<std::uint8_t> out);

// The pages that list universes (sorted here, each once), 512 per page; one
// empty page for none. Throws std::invalid_argument for more than 256 pages.
std::vector<std::vector<std::uint8_t>> BuildE131DiscoveryPages(
    const Cid& cid, std::string_view sourceName, std::vector<std::uint16_t> universes);

// Why a discovery packet was refused; kNone for a well-formed one.
enum class E131DiscoveryRefusal {
  kNone,
  kNotDiscovery,    // preamble, root layer or vectors of another kind, or longer than
                    // any E1.31 packet: more than 512 universes (E131PacketKind)
  kLength,          // shorter than the header, or a list of an odd length
  kFramingLayer,    // framing flags and length
  kSourceName,      // no NUL within the 64 bytes
  kDiscoveryLayer,  // discovery flags and length, or its vector
  kPage,            // a page after the last page
  kOrder,           // a universe below the one before it
};

// Checks every length and field of packet; on kNone, out holds its fields.
E131DiscoveryRefusal ParseE131Discovery(std::span<const std::uint8_t> packet, E131Discovery& out);

// Where discovery packets go: the discovery universe's group, port 5568.
inline Endpoint E131DiscoveryDestination(std::uint16_t port = kE131Port) {
  return {E131Group(kE131DiscoveryUniverse), port};
}

}  // namespace kepdmx33
