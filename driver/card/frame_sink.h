// Where the frames of the virtual cards go: a recorder for tests, the latest
// frame per universe and a numbered history of the last ones for inspection,
// network senders.
#pragma once

#include "card/frame.h"

namespace kepdmx33 {

// A card calls OnFrame on the thread that made it transmit: the caller of a
// start or trigger for a single transmission, the card's own worker thread for
// hardware repeat. It never holds a card lock while it does, so a sink may start,
// stop or reset the card that is calling it (stopped from the worker, the card
// ends transmission once the sink returns); it must not destroy that card. A sink
// that throws loses that frame; the card goes on.
//
// A card hands out its frames in rounds: what one start or trigger made, or
// what its worker completed in one pass (both universes of a dual card that
// send in step). OnRoundBegin and OnRoundEnd bracket each round on the same
// thread, for every sink of the card, also one that takes none of its frames.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void OnFrame(const Frame& frame) = 0;
  virtual void OnRoundBegin() {}
  virtual void OnRoundEnd() {}
};

}  // namespace kepdmx33
