/*
 * Maps each card model to its firmware type code, universe count, clock class and configuration
 * name, and maps a name back to its model by trying all three models in turn. The switches fall
 * back to 0 or "?" only for a value outside the three enumerators.
 */
#include "card/card_model.h"

#include "card_map.h"

namespace kepdmx33 {

namespace card = kepdmx::card;

std::uint8_t TypeCode(CardModel model) {
  switch (model) {
    case CardModel::kA12:
      return card::kTypeA12;
    case CardModel::kA16:
      return card::kTypeA16;
    case CardModel::kD2:
      return card::kTypeD2;
  }
  return 0;
}

int UniverseCount(CardModel model) {
  return model == CardModel::kD2 ? 2 : 1;
}

bool IsSixteenMHz(CardModel model) {
  return model != CardModel::kA12;
}

std::string_view ModelName(CardModel model) {
  switch (model) {
    case CardModel::kA12:
      return "A12";
    case CardModel::kA16:
      return "A16";
    case CardModel::kD2:
      return "D2";
  }
  return "?";
}

std::optional<CardModel> ModelFromName(std::string_view name) {
  for (CardModel model : {CardModel::kA12, CardModel::kA16, CardModel::kD2}) {
    if (ModelName(model) == name) return model;
  }
  return std::nullopt;
}

}  // namespace kepdmx33
