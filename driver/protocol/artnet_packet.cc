/*
 * Encodes and decodes the Art-Net packets this driver exchanges: ArtDmx levels, ArtPoll and the
 * ArtPollReply that answers it, and ArtSync. Builders write into a caller's span and return the
 * byte count, throwing std::invalid_argument on bad fields or a short buffer. Parsers return an
 * ArtNetRefusal and fill their out argument only after every check passes. All parsers share
 * CheckHead, which tests length, identifier, OpCode and version in that order, so the first
 * failing test names the refusal. The offset constants below fix where each field sits, and
 * multi-byte fields differ in byte order.
 */
#include "protocol/artnet_packet.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace kepdmx33 {

namespace {

// Every packet written starts with these eight bytes, and every packet read is compared against
// them byte for byte, trailing 0 included.
constexpr std::array<std::uint8_t, 8> kId = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr std::size_t kOpCodeAt = 8;
constexpr std::size_t kVersionAt = 10;

// ArtDmx
constexpr std::size_t kSequenceAt = 12;
constexpr std::size_t kPhysicalAt = 13;
constexpr std::size_t kSubUniAt = 14;
constexpr std::size_t kNetAt = 15;
constexpr std::size_t kLengthAt = 16;

// ArtPollReply: each field where a reply of 239 bytes holds it.
constexpr std::size_t kReplyAddressAt = 10;
constexpr std::size_t kReplyPortAt = 14;  // low byte first
constexpr std::size_t kVersInfoAt = 16;   // high byte first
constexpr std::size_t kNetSwitchAt = 18;  // port-address bits 14..8
constexpr std::size_t kSubSwitchAt = 19;  // port-address bits 7..4
constexpr std::size_t kOemAt = 20;        // high byte first
constexpr std::size_t kUbeaAt = 22;
constexpr std::size_t kStatus1At = 23;
constexpr std::size_t kEstaManAt = 24;  // low byte first
constexpr std::size_t kShortNameAt = 26;
constexpr std::size_t kShortNameSize = 18;
constexpr std::size_t kLongNameAt = 44;
constexpr std::size_t kLongNameSize = 64;
constexpr std::size_t kNodeReportAt = 108;
constexpr std::size_t kNodeReportSize = 64;
constexpr std::size_t kNumPortsAt = 172;   // high byte first
constexpr std::size_t kPortTypesAt = 174;  // four ports from here on
constexpr std::size_t kGoodInputAt = 178;
constexpr std::size_t kGoodOutputAt = 182;
constexpr std::size_t kSwInAt = 186;  // port-address bits 3..0 per port
constexpr std::size_t kSwOutAt = 190;
constexpr std::size_t kStyleAt = 200;
constexpr std::size_t kMacAt = 201;  // high byte first
constexpr std::size_t kBindIpAt = 207;
constexpr std::size_t kBindIndexAt = 211;
constexpr std::size_t kStatus2At = 212;
constexpr std::size_t kGoodOutputBAt = 213;
constexpr std::size_t kStatus3At = 217;

constexpr std::uint8_t kPortOutputsFromNetwork = 0x80;  // port type: DMX512 out of Art-Net
constexpr std::uint8_t kGoodOutputData = 0x80;          // data is being output
constexpr std::uint8_t kGoodOutputMerging = 0x08;       // output merges controllers' data
constexpr std::uint8_t kGoodOutputMergeLtp = 0x02;      // merging latest takes precedence
// Indicators normal; port-addresses set on the node itself (its configuration
// file), not by ArtAddress; no RDM, no UBEA.
constexpr std::uint8_t kStatus1Normal = 0xD0;
constexpr std::uint8_t kStatus2PortAddress15 = 0x08;  // 15-bit port-addresses; no DHCP, no web
// RDM is off and the port sends its levels continuously, as the card refreshes them.
constexpr std::uint8_t kGoodOutputBNoRdmContinuous = 0xC0;
// Status3 stays 0: on loss of data the port holds the last levels.
constexpr std::uint8_t kStyleNode = 0x00;
constexpr std::uint16_t kNodeReportPowerOk = 0x0001;
constexpr std::uint32_t kNodeReportCounts = 10000;  // the counter shows four digits

// Writes the identifier, then the OpCode low byte first: kOpDmx 0x5000 becomes 0x00 at offset 8
// and 0x50 at offset 9. Callers have already checked that out holds the whole packet.
void PutId(std::span<std::uint8_t> out, std::uint16_t opCode) {
  std::ranges::copy(kId, out.begin());
  out[kOpCodeAt] = static_cast<std::uint8_t>(opCode);
  out[kOpCodeAt + 1] = static_cast<std::uint8_t>(opCode >> 8);
}

// Writes address.value most significant byte first, so a value of 0x0A000001 lands as 0A 00 00 01.
void PutAddress(std::span<std::uint8_t> out, std::size_t at, Ipv4Address address) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(address.value >> (24 - 8 * i));
  }
}

// Text that ends within size bytes: cut to size - 1, the rest 0.
void PutText(std::span<std::uint8_t> out, std::size_t at, std::size_t size, std::string_view text) {
  // Only the text bytes are written. The terminating and padding zeros must already be in out,
  // which BuildArtPollReply ensures by zeroing the whole reply first. With size 18, a 20-byte name
  // keeps its first 17 bytes.
  std::copy_n(text.begin(), std::min(text.size(), size - 1), out.begin() + at);
}

// Identifier, OpCode and version of a packet of the kind opCode.
ArtNetRefusal CheckHead(std::span<const std::uint8_t> in, std::uint16_t opCode) {
  // Twelve bytes reach through the version field, so each later test reads inside the span.
  if (in.size() < kVersionAt + 2) return ArtNetRefusal::kLength;
  if (!std::equal(kId.begin(), kId.end(), in.begin())) return ArtNetRefusal::kIdentifier;
  // The earlier length and identifier tests guarantee the optional holds a value when it is
  // compared with opCode.
  if (ArtNetOpCode(in) != opCode) return ArtNetRefusal::kOpCode;
  // The version is read high byte first, and only versions below 14 are refused; 15 or above
  // passes.
  if ((in[kVersionAt] << 8 | in[kVersionAt + 1]) < kArtNetVersion) return ArtNetRefusal::kVersion;
  return ArtNetRefusal::kNone;
}

}  // namespace

std::size_t BuildArtDmx(const ArtDmx& fields, std::span<std::uint8_t> out) {
  if (fields.slots.size() > 512) throw std::invalid_argument("ArtDmx with more than 512 slots");
  if (fields.portAddress > kArtNetMaxPortAddress) {
    throw std::invalid_argument("ArtDmx port-address above 32767");
  }
  // Rounds the slot count up to even, with a floor of 2: 3 slots give 4, 0 slots give 2, and 512
  // stays 512. The length field carries this value, not the caller's count.
  const std::size_t dataLength = std::max<std::size_t>(2, (fields.slots.size() + 1) & ~1u);
  const std::size_t length = kArtDmxHeaderSize + dataLength;
  if (out.size() < length) throw std::invalid_argument("ArtDmx buffer too small");
  PutId(out, kOpDmx);
  // Version high byte 0, low byte 14.
  out[kVersionAt] = 0;
  out[kVersionAt + 1] = kArtNetVersion;
  out[kSequenceAt] = fields.sequence;
  out[kPhysicalAt] = fields.physical;
  // SubUni takes the low byte and Net the high byte, so port-address 0x1234 gives SubUni 0x34 and
  // Net 0x12.
  out[kSubUniAt] = static_cast<std::uint8_t>(fields.portAddress);
  out[kNetAt] = static_cast<std::uint8_t>(fields.portAddress >> 8);
  out[kLengthAt] = static_cast<std::uint8_t>(dataLength >> 8);
  out[kLengthAt + 1] = static_cast<std::uint8_t>(dataLength);
  auto data = out.subspan(kArtDmxHeaderSize, dataLength);
  std::ranges::copy(fields.slots, data.begin());
  // Zeroes the slots that rounding added, such as the fourth slot when three are given.
  std::fill(data.begin() + fields.slots.size(), data.end(), 0);
  return length;
}

std::optional<std::uint16_t> ArtNetOpCode(std::span<const std::uint8_t> in) {
  // Ten bytes suffice, so a packet of any kind with the identifier and an OpCode yields that
  // OpCode.
  if (in.size() < kOpCodeAt + 2 || !std::equal(kId.begin(), kId.end(), in.begin())) {
    return std::nullopt;
  }
  // Low byte first, matching PutId.
  return static_cast<std::uint16_t>(in[kOpCodeAt] | in[kOpCodeAt + 1] << 8);
}

ArtNetRefusal ParseArtDmx(std::span<const std::uint8_t> in, ArtDmx& out) {
  if (const ArtNetRefusal head = CheckHead(in, kOpDmx); head != ArtNetRefusal::kNone) return head;
  // CheckHead only guaranteed 12 bytes, and the data length field sits at 16..17.
  if (in.size() < kArtDmxHeaderSize) return ArtNetRefusal::kLength;
  // Net holds bits 14..8 of the port-address, so a value above 0x7F would need a sixteenth bit.
  if (in[kNetAt] > 0x7F) return ArtNetRefusal::kPortAddress;
  const std::size_t dataLength = static_cast<std::size_t>(in[kLengthAt] << 8 | in[kLengthAt + 1]);
  if (dataLength < 1 || dataLength > 512) return ArtNetRefusal::kDataLength;
  // Odd lengths and trailing padding both pass here; only a packet too short for its stated data
  // length is refused.
  if (in.size() < kArtDmxHeaderSize + dataLength) return ArtNetRefusal::kLength;
  // Nothing in out changes until every check has passed, so a refused packet leaves the caller's
  // previous fields as they were.
  out.sequence = in[kSequenceAt];
  out.physical = in[kPhysicalAt];
  out.portAddress = static_cast<std::uint16_t>(in[kNetAt] << 8 | in[kSubUniAt]);
  // slots points into the caller's packet and is only usable while that buffer lives.
  out.slots = in.subspan(kArtDmxHeaderSize, dataLength);
  return ArtNetRefusal::kNone;
}

ArtNetRefusal ParseArtPoll(std::span<const std::uint8_t> in, ArtPoll& out) {
  if (const ArtNetRefusal head = CheckHead(in, kOpPoll); head != ArtNetRefusal::kNone) return head;
  // Bytes 12 and 13, read next, hold the flags and the diagnostic priority.
  if (in.size() < kArtPollMinSize) return ArtNetRefusal::kLength;
  out.flags = in[12];
  out.diagPriority = in[13];
  return ArtNetRefusal::kNone;
}

std::size_t BuildArtPollReply(const ArtPollReplyFields& fields, std::span<std::uint8_t> out) {
  if (fields.portAddress > kArtNetMaxPortAddress) {
    throw std::invalid_argument("ArtPollReply port-address above 32767");
  }
  if (out.size() < kArtPollReplySize) throw std::invalid_argument("ArtPollReply buffer too small");
  // Zeroing first supplies every reserved byte and the terminating zeros PutText relies on.
  std::fill_n(out.begin(), kArtPollReplySize, 0);
  PutId(out, kOpPollReply);
  PutAddress(out, kReplyAddressAt, fields.address);
  // The UDP port goes low byte first, unlike the other 16-bit fields of the reply.
  out[kReplyPortAt] = static_cast<std::uint8_t>(kArtNetPort);
  out[kReplyPortAt + 1] = static_cast<std::uint8_t>(kArtNetPort >> 8);
  out[kVersInfoAt] = static_cast<std::uint8_t>(fields.version >> 8);
  out[kVersInfoAt + 1] = static_cast<std::uint8_t>(fields.version);
  // The port-address is split across three fields: Net takes bits 14..8, SubSwitch bits 7..4 and
  // SwOut bits 3..0. For 0x1234 these are 0x12, 0x3 and 0x4.
  out[kNetSwitchAt] = static_cast<std::uint8_t>(fields.portAddress >> 8);
  out[kSubSwitchAt] = static_cast<std::uint8_t>((fields.portAddress >> 4) & 0x0F);
  out[kOemAt] = static_cast<std::uint8_t>(kArtNetOemUnknown >> 8);
  out[kOemAt + 1] = static_cast<std::uint8_t>(kArtNetOemUnknown);
  out[kUbeaAt] = 0;
  out[kStatus1At] = kStatus1Normal;
  out[kEstaManAt] = static_cast<std::uint8_t>(kEstaPrototype);
  out[kEstaManAt + 1] = static_cast<std::uint8_t>(kEstaPrototype >> 8);
  PutText(out, kShortNameAt, kShortNameSize, fields.shortName);
  PutText(out, kLongNameAt, kLongNameSize, fields.longName);
  std::array<char, 16> head{};
  // For 42 replies this yields "#0001 [0042] ", and 12345 replies wrap to 2345. The head is 13
  // characters, well within the 16-byte buffer.
  std::snprintf(head.data(), head.size(), "#%04X [%04u] ",
                static_cast<unsigned>(kNodeReportPowerOk),
                static_cast<unsigned>(fields.replyCount % kNodeReportCounts));
  const std::string_view headText(head.data());
  PutText(out, kNodeReportAt, kNodeReportSize, headText);
  // The report starts right after the head and gets the remaining 51 bytes, so at most 50 of its
  // bytes are sent.
  PutText(out, kNodeReportAt + headText.size(), kNodeReportSize - headText.size(), fields.report);
  out[kNumPortsAt] = 0;
  // NumPorts is 1, so only the first of the four per-port slots of type, status and switch bytes
  // is filled.
  out[kNumPortsAt + 1] = 1;
  out[kPortTypesAt] = kPortOutputsFromNetwork;
  out[kGoodInputAt] = 0;  // the port takes no DMX512 in
  std::uint8_t good = fields.receiving ? kGoodOutputData : 0;
  // The merge bits appear only while merging; mergeLtp by itself sets nothing.
  if (fields.merging) good |= kGoodOutputMerging | (fields.mergeLtp ? kGoodOutputMergeLtp : 0);
  out[kGoodOutputAt] = good;
  out[kSwInAt] = 0;
  out[kSwOutAt] = static_cast<std::uint8_t>(fields.portAddress & 0x0F);
  out[kStyleAt] = kStyleNode;
  std::ranges::copy(fields.mac, out.begin() + kMacAt);
  PutAddress(out, kBindIpAt, fields.address);
  out[kBindIndexAt] = fields.bindIndex;
  out[kStatus2At] = kStatus2PortAddress15;
  out[kGoodOutputBAt] = kGoodOutputBNoRdmContinuous;
  out[kStatus3At] = 0;
  return kArtPollReplySize;
}

std::size_t BuildArtSync(std::span<std::uint8_t> out) {
  if (out.size() < kArtSyncSize) throw std::invalid_argument("ArtSync buffer too small");
  std::fill_n(out.begin(), kArtSyncSize, 0);
  PutId(out, kOpSync);
  // Only the version low byte is set; the high byte and both aux bytes stay 0 from the fill.
  out[kVersionAt + 1] = kArtNetVersion;
  return kArtSyncSize;
}

ArtNetRefusal ParseArtSync(std::span<const std::uint8_t> in) {
  if (const ArtNetRefusal head = CheckHead(in, kOpSync); head != ArtNetRefusal::kNone) return head;
  // Bytes beyond the fourteenth are accepted and ignored.
  if (in.size() < kArtSyncSize) return ArtNetRefusal::kLength;
  return ArtNetRefusal::kNone;
}

}  // namespace kepdmx33
