// When the frame a single-universe card was last started for has left it. A
// stop cuts the frame a card is sending, so the refresh restarts such a card
// only once its frame is out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "settings/settings_state.h"

namespace kepdmx {

struct CardStarts {
  // Per universe, the time on the timer service's clock (nanoseconds since its
  // epoch) when the frame of the card's last start in send direction is out;
  // 0: none to wait for. The ticks that read and write it run one at a time,
  // but on the timer's thread or on an application's (a commit), and the host's
  // thread starts cards too; each value is read and written whole and only
  // times a wait, so relaxed order suffices.
  std::array<std::atomic<std::int64_t>, kUniverses> frameOut{};
};

}  // namespace kepdmx
