/*
 * Turns each model's firmware text into bytes once and hands out spans into the decoded vectors.
 * RecognitionLength caps an image's length at the parameter block offset.
 */
#include "card/firmware_image.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "card_map.h"
#include "firmware_images.h"

namespace kepdmx33 {

namespace {

// Sizes the image from the whole text first, then fills byte i from pair i of the text.
std::vector<std::uint8_t> Decode(std::string_view text) {
  std::vector<std::uint8_t> image(kepdmx::firmware::ImageSize(text));
  for (int i = 0; i < static_cast<int>(image.size()); ++i) {
    image[i] = kepdmx::firmware::DecodePair(text, i);
  }
  return image;
}

struct DecodedImages {
  std::vector<std::uint8_t> a12 = Decode(kepdmx::firmware::kFirmwareA12);
  std::vector<std::uint8_t> a16 = Decode(kepdmx::firmware::kFirmwareA16);
  std::vector<std::uint8_t> d2 = Decode(kepdmx::firmware::kFirmwareD2);
};

const DecodedImages& Images() {
  // A function-local static is built once, even when several threads call first, and the spans
  // handed out point into it for as long as it lives.
  static const DecodedImages images;
  return images;
}

// Decoded when the library loads, so they end with it, after its users.
[[maybe_unused]] const DecodedImages& kImagesAtLoad = Images();

}  // namespace

std::span<const std::uint8_t> FirmwareImage(CardModel model) {
  const DecodedImages& images = Images();
  switch (model) {
    case CardModel::kA12:
      return images.a12;
    case CardModel::kA16:
      return images.a16;
    case CardModel::kD2:
      return images.d2;
  }
  // Reached only for a value outside the listed models; the empty span makes RecognitionLength 0.
  return {};
}

int RecognitionLength(CardModel model) {
  // For the 1010-byte dual image this gives 0x3F0 (1008); the 382- and 530-byte images stay whole.
  return std::min<int>(static_cast<int>(FirmwareImage(model).size()), kepdmx::card::kParamBlock);
}

}  // namespace kepdmx33
