// The CID: UUID text, SHA-1, name-based UUIDs and the configuration's stable CID.
#include "protocol/cid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kepdmx33 {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first; for example, 0xA5 becomes "a5".
std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

// Copies the characters as bytes, without a terminating NUL.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Cid, Sha1OfKnownMessages) {
  EXPECT_EQ(Hex(Sha1({})), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(Sha1(Bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Two blocks: the padding does not fit behind 56 bytes.
  EXPECT_EQ(Hex(Sha1(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Cid, NameBasedUuidOfTheDnsNamespace) {
  const Cid dns = *ParseUuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(FormatUuid(NameBasedUuid(dns, "python.org")), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

TEST(Cid, UuidText) {
  // Parsing accepts mixed-case digits, and formatting writes them in lowercase.
  const auto uuid = ParseUuid("0123ABCD-4567-89ab-CDEF-0123456789ab");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(FormatUuid(*uuid), "0123abcd-4567-89ab-cdef-0123456789ab");
  // The parser refuses these inputs: an empty string, a string without hyphens, one digit short,
  // one digit too many, a non-hex 'g', and '+' in place of a hyphen.
  for (const char* bad :
       {"", "0123abcd456789abcdef0123456789ab", "0123abcd-4567-89ab-cdef-0123456789a",
        "0123abcd-4567-89ab-cdef-0123456789abc", "0123abcd-4567-89ab-cdeg-0123456789ab",
        "0123abcd+4567-89ab-cdef-0123456789ab"}) {
    EXPECT_FALSE(ParseUuid(bad)) << bad;
  }
}

TEST(Cid, StableForAFileAndDifferentBetweenFiles) {
  // The same path gives the same CID, and another path gives a different one.
  const Cid first = StableCid("/etc/kepdmx/stage.toml");
  EXPECT_EQ(StableCid("/etc/kepdmx/stage.toml"), first);
  EXPECT_NE(StableCid("/etc/kepdmx/studio.toml"), first);
  EXPECT_EQ(first[6] >> 4, 5);       // version 5
  EXPECT_EQ(first[8] & 0xC0, 0x80);  // variant
  EXPECT_FALSE(MachineIdentity().empty());
}

}  // namespace
}  // namespace kepdmx33
