/*
 * Builds and reads the UUIDs used as E1.31 component identifiers. ParseUuid and FormatUuid convert
 * between 36-character dashed text and 16 bytes. StableCid joins this machine's identity to a
 * configuration path and passes the result to NameBasedUuid. NameBasedUuid hashes it with the
 * SHA-1 computed here and stamps version and variant bits into the first 16 digest bytes.
 */
#include "protocol/cid.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace kepdmx33 {

namespace {

// The namespace of configuration CIDs; any fixed UUID would do, this one is ours.
constexpr Cid kConfigNamespace = {0x4b, 0x65, 0x70, 0x44, 0x6d, 0x78, 0x43, 0x49,
                                  0x9d, 0x21, 0x5e, 0x0a, 0x7c, 0x33, 0xe1, 0x31};

// Returns -1 for any character that is not a hex digit, which lets ParseUuid reject it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers pass 1, 5 or 30. The bits shifted out at the top come back in at the bottom.
std::uint32_t RotateLeft(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Returns empty when the file is missing or unreadable or its first line is empty, and
// MachineIdentity then tries the next source.
std::string FirstLineOf(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (file) std::getline(file, line);
  return line;
}

}  // namespace

std::optional<Cid> ParseUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Cid uuid{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Dashes sit at 8, 13, 18 and 23. Every other position starts a two-digit pair, so 32 digits
    // fill exactly 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    // A pair starts at 34 at the latest, so i + 1 stays inside the 36 characters.
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

std::string FormatUuid(const Cid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping that ParseUuid expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[uuid[i] >> 4];
    text += kDigits[uuid[i] & 0x0F];
  }
  return text;
}

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  // The message, a single 1 bit, zeros, and its length in bits: a whole number
  // of 64-byte blocks.
  std::vector<std::uint8_t> message(data.begin(), data.end());
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = &message[block + 4 * i];
      w[i] = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
             static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    }
    // Expands the block's 16 words into the 80 the rounds consume.
    for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      // Four stages of 20 steps, each with its own mixing function and constant.
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> digest{};
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

Cid NameBasedUuid(const Cid& nameSpace, std::string_view name) {
  std::vector<std::uint8_t> input(nameSpace.begin(), nameSpace.end());
  input.insert(input.end(), name.begin(), name.end());
  const auto digest = Sha1(input);
  Cid uuid{};
  // Only the first 16 of the 20 digest bytes become the UUID.
  std::copy_n(digest.begin(), uuid.size(), uuid.begin());
  // The high nibble of byte 6 becomes 5, the UUID version.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);  // version 5
  // The top two bits of byte 8 become binary 10.
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // the usual variant
  return uuid;
}

std::string MachineIdentity() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (std::string id = FirstLineOf(path); !id.empty()) return id;
  }
  char host[256] = {};
  // The buffer starts zeroed and one byte less than its size is passed, so a final zero remains
  // even if the name is truncated.
  if (gethostname(host, sizeof host - 1) == 0) return host;
  // With no identity at all, StableCid hashes only the newline and the path.
  return {};
}

Cid StableCid(std::string_view absolutePath) {
  // The newline keeps the identity and the path apart in the hashed text.
  return NameBasedUuid(kConfigNamespace, MachineIdentity() + "\n" + std::string(absolutePath));
}

}  // namespace kepdmx33
