// The text form of the three images: two uppercase hex digits per byte, then a
// blank tail whose bytes are 0, and a long jump at offset 0.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "firmware_images.h"

namespace kepdmx::firmware {
namespace {

// size counts bytes, and the text has two characters per byte. blanks counts the trailing spaces.
// D2's 101 is odd, so one pair holds a digit and a blank.
struct ImageCase {
  const char* name;
  std::string_view text;
  int size;
  int blanks;
  std::array<std::uint8_t, 3> first;
};

const ImageCase kImages[] = {
    {"A12", kFirmwareA12, 382, 2, {0x02, 0x00, 0x7D}},
    {"A16", kFirmwareA16, 530, 2, {0x02, 0x00, 0x7D}},
    {"D2", kFirmwareD2, 1010, 101, {0x02, 0x00, 0x81}},
};

bool UpperHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

TEST(FirmwareStorageForm, TextIsHexDigitsThenBlankTail) {
  for (const ImageCase& image : kImages) {
    SCOPED_TRACE(image.name);
    ASSERT_EQ(image.text.size(), static_cast<std::size_t>(2 * image.size));
    EXPECT_EQ(ImageSize(image.text), image.size);
    const std::size_t digits = image.text.size() - static_cast<std::size_t>(image.blanks);
    for (std::size_t i = 0; i < image.text.size(); ++i) {
      if (i < digits) {
        ASSERT_TRUE(UpperHexDigit(image.text[i])) << "character " << i;
      } else {
        ASSERT_EQ(image.text[i], ' ') << "character " << i;
      }
    }
  }
}

// Byte 0 is 0x02, followed by a big-endian 16-bit target. first_blank_pair rounds down: for D2,
// (2020 - 101) / 2 = 959, the half pair "0 " checked at the end. For A12, 381 is the last byte.
TEST(FirmwareStorageForm, StartsWithLongJumpAndTailBytesAreZero) {
  for (const ImageCase& image : kImages) {
    SCOPED_TRACE(image.name);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(DecodePair(image.text, i), image.first[i]) << "byte " << i;
    const int target = DecodePair(image.text, 1) * 256 + DecodePair(image.text, 2);
    EXPECT_LT(target, image.size) << "entry point outside the image";
    // Every pair that holds a blank decodes to 0, the half pair of D2 included.
    const int first_blank_pair = (2 * image.size - image.blanks) / 2;
    for (int i = first_blank_pair; i < image.size; ++i) {
      EXPECT_EQ(DecodePair(image.text, i), 0) << "byte " << i;
    }
  }
  EXPECT_EQ(kFirmwareD2.substr(2 * 959, 2), "0 ");
}

// A pair is taken at 2 * index. A blank alone is 0, and a digit followed by a blank keeps the
// digit's value ("7 " is 7, not 0x70).
TEST(FirmwareStorageForm, DecodePairReadsHexAndBlanks) {
  struct Case {
    std::string_view text;
    int index;
    int value;
  };
  const Case cases[] = {
      {"  ", 0, 0},   {"7 ", 0, 7},   {"7D", 0, 125},     {"00", 0, 0},
      {"FF", 0, 255}, {"A0", 0, 160}, {"02007D", 2, 125}, {"0200  ", 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodePair(c.text, c.index), c.value) << '"' << c.text << "\" pair " << c.index;
  }
}

}  // namespace
}  // namespace kepdmx::firmware
