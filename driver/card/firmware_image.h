// The firmware images the virtual cards recognise in their memory: the same
// images the control loads, decoded once from their text form.
#pragma once

#include <cstdint>
#include <span>

#include "card/card_model.h"

namespace kepdmx33 {

// The image of the model, byte i for card offset i (382, 530 or 1010 bytes).
// The 12 MHz card's image is also the identification image every card answers.
std::span<const std::uint8_t> FirmwareImage(CardModel model);

// How many leading bytes of the model's image a card compares with its memory
// when it starts: the whole image, except that the dual card's image reaches
// into the parameter block (its bytes 0x3F0 and 0x3F1), which the control
// overwrites after loading, so only the bytes below the block count.
int RecognitionLength(CardModel model);

}  // namespace kepdmx33
