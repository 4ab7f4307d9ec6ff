// The second universe of a dual card: a universe of 1 or more that shares its
// card's base address with the universe before it. Recognised by address only,
// never by its type code.
#pragma once

#include "init/card_table.h"

namespace kepdmx {

inline bool IsSecondUniverse(const CardTable& cards, int u) {
  return u >= 1 && cards.CardAddress[u].load() == cards.CardAddress[u - 1].load();
}

}  // namespace kepdmx
