/*
 * Builds and parses E1.31 universe discovery pages. BuildE131DiscoveryPages sorts and deduplicates
 * a universe list and splits it into pages of up to 512. BuildE131Discovery then writes each page
 * into a buffer of exactly that page's size. ParseE131Discovery requires E131PacketKind to
 * classify the packet as discovery, then checks its size, layers, source name, page numbers and
 * universe order before filling its out argument. Multi-byte fields go through the byte_order.h
 * helpers, high byte first.
 */
#include "protocol/e131_discovery.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/byte_order.h"

namespace kepdmx33 {

namespace {

// Offsets of the fields within a discovery packet.
enum : std::size_t {
  kCidAt = 22,
  kFramingLengthAt = 38,
  kFramingVectorAt = 40,
  kSourceNameAt = 44,
  kDiscoveryLengthAt = 112,
  kDiscoveryVectorAt = 114,
  kPageAt = 118,
  kLastPageAt = 119,
  kUniversesAt = kE131DiscoveryHeaderSize,
};

constexpr std::uint32_t kVectorFramingDiscovery = 0x00000002;
constexpr std::uint32_t kVectorUniverseList = 0x00000001;
constexpr std::size_t kMaxPages = 256;  // page numbers are one byte

}  // namespace

std::size_t BuildE131Discovery(const E131Discovery& fields, std::span<std::uint8_t> out) {
  if (fields.universes.size() > kE131DiscoveryPageUniverses) {
    throw std::invalid_argument("E1.31 discovery page with more than 512 universes");
  }
  // Equal neighbours pass as ascending, so duplicates are accepted here; BuildE131DiscoveryPages
  // removes them beforehand.
  if (!std::ranges::is_sorted(fields.universes)) {
    throw std::invalid_argument("E1.31 discovery page with universes not in ascending order");
  }
  const std::size_t length = kE131DiscoveryHeaderSize + 2 * fields.universes.size();
  if (out.size() < length) throw std::invalid_argument("E1.31 discovery buffer too small");
  // Cutting out to length keeps the zero fill and every write within this page and leaves any
  // bytes of out beyond it untouched.
  const auto packet = out.first(length);
  std::fill(packet.begin(), packet.end(), 0);
  BuildE131Root(kE131RootExtendedVector, fields.cid, packet);

  PutE131LayerLength(packet, kFramingLengthAt);
  Put32(packet, kFramingVectorAt, kVectorFramingDiscovery);
  // At most 63 bytes are copied, so the zero fill leaves a NUL in the 64-byte field, which
  // ParseE131Discovery requires.
  const std::size_t nameLength = std::min(fields.sourceName.size(), kE131SourceNameSize - 1);
  std::copy_n(fields.sourceName.begin(), nameLength, packet.begin() + kSourceNameAt);

  PutE131LayerLength(packet, kDiscoveryLengthAt);
  Put32(packet, kDiscoveryVectorAt, kVectorUniverseList);
  packet[kPageAt] = fields.page;
  packet[kLastPageAt] = fields.lastPage;
  for (std::size_t i = 0; i < fields.universes.size(); ++i) {
    // Universe i sits at 120 + 2i, high byte first.
    Put16(packet, kUniversesAt + 2 * i, fields.universes[i]);
  }
  return length;
}

std::vector<std::vector<std::uint8_t>> BuildE131DiscoveryPages(
    const Cid& cid, std::string_view sourceName, std::vector<std::uint16_t> universes) {
  // universes is taken by value, so sorting leaves the caller's vector alone; std::unique drops
  // repeats only because they are now adjacent.
  std::ranges::sort(universes);
  universes.erase(std::unique(universes.begin(), universes.end()), universes.end());
  // Ceiling division with a floor of one: 1000 universes give (1000 + 511) / 512 = 2 pages, and an
  // empty list gives one page.
  const std::size_t pages = std::max<std::size_t>(
      1, (universes.size() + kE131DiscoveryPageUniverses - 1) / kE131DiscoveryPageUniverses);
  if (pages > kMaxPages) throw std::invalid_argument("E1.31 discovery list of over 256 pages");
  std::vector<std::vector<std::uint8_t>> out;
  E131Discovery fields;
  fields.cid = cid;
  fields.sourceName = sourceName;
  fields.lastPage = static_cast<std::uint8_t>(pages - 1);
  for (std::size_t page = 0; page < pages; ++page) {
    const std::size_t first = page * kE131DiscoveryPageUniverses;
    // With 1000 universes, page 1 starts at 512 and holds min(512, 488) = 488. With none, 0 - 0 =
    // 0 and the lone page lists nothing.
    const std::size_t count = std::min(kE131DiscoveryPageUniverses, universes.size() - first);
    fields.page = static_cast<std::uint8_t>(page);
    fields.universes.assign(universes.begin() + static_cast<std::ptrdiff_t>(first),
                            universes.begin() + static_cast<std::ptrdiff_t>(first + count));
    // The buffer is exactly the page's length, so BuildE131Discovery's size check passes.
    std::vector<std::uint8_t> packet(kE131DiscoveryHeaderSize + 2 * count);
    BuildE131Discovery(fields, packet);
    out.push_back(std::move(packet));
  }
  return out;
}

E131DiscoveryRefusal ParseE131Discovery(std::span<const std::uint8_t> in, E131Discovery& out) {
  // The kind checks the preamble and root layer, and that the framing vector lies inside.
  if (E131PacketKind(in) != E131Kind::kDiscovery) return E131DiscoveryRefusal::kNotDiscovery;
  // Each universe takes 2 bytes, so an odd remainder after the 120-byte header is refused. The
  // upper bound caps a page at 512 universes.
  if (in.size() < kE131DiscoveryHeaderSize || (in.size() - kE131DiscoveryHeaderSize) % 2 != 0 ||
      in.size() > kE131DiscoveryMaxPacketSize) {
    return E131DiscoveryRefusal::kLength;
  }
  if (!E131LayerFits(in, kFramingLengthAt)) return E131DiscoveryRefusal::kFramingLayer;
  // The name field lies wholly within the header, which the length test above guarantees is
  // present.
  const auto name = in.subspan(kSourceNameAt, kE131SourceNameSize);
  const auto nul = std::ranges::find(name, 0);
  if (nul == name.end()) return E131DiscoveryRefusal::kSourceName;
  if (!E131LayerFits(in, kDiscoveryLengthAt) ||
      Get32(in, kDiscoveryVectorAt) != kVectorUniverseList) {
    return E131DiscoveryRefusal::kDiscoveryLayer;
  }
  // Page 0 of last page 0 is a single-page list, while page 3 of last page 1 is refused.
  if (in[kPageAt] > in[kLastPageAt]) return E131DiscoveryRefusal::kPage;
  const std::size_t count = (in.size() - kUniversesAt) / 2;
  std::vector<std::uint16_t> universes(count);
  for (std::size_t i = 0; i < count; ++i) {
    universes[i] = Get16(in, kUniversesAt + 2 * i);
    // Only a decrease is refused; repeated universes pass.
    if (i > 0 && universes[i] < universes[i - 1]) return E131DiscoveryRefusal::kOrder;
  }

  // Nothing in out changes until every check has passed.
  std::copy_n(in.begin() + kCidAt, out.cid.size(), out.cid.begin());
  // sourceName points into the packet and is only usable while the caller's buffer lives.
  out.sourceName = std::string_view(reinterpret_cast<const char*>(name.data()),
                                    static_cast<std::size_t>(nul - name.begin()));
  out.page = in[kPageAt];
  out.lastPage = in[kLastPageAt];
  out.universes = std::move(universes);
  return E131DiscoveryRefusal::kNone;
}

}  // namespace kepdmx33
