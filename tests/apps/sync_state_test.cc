// How dmxhost words an input's synchronization.
#include <gtest/gtest.h>

#include <string>

#include "frame_view.h"

namespace dmxhost {
namespace {

TEST(SyncState, WordsEachState) {
  struct Case {
    bool synchronized, held;
    std::uint64_t fallbacks;
    const char* text;
  };
  // The fallback count shows only when sync is lost and levels are not held, with "fallback" for 1
  // and "fallbacks" otherwise; while synchronized, a count of 3 is not shown.
  for (const Case& c : {
           Case{true, false, 0, "synchronized by 7"},
           Case{true, false, 3, "synchronized by 7"},
           Case{false, false, 1, "sync 7 lost, levels applied at once (1 fallback)"},
           Case{false, false, 2, "sync 7 lost, levels applied at once (2 fallbacks)"},
           Case{false, true, 0, "sync 7 lost, levels held until it comes again"},
       }) {
    NetView net;
    net.inputSyncUniverse = 7;
    net.inputSynchronized = c.synchronized;
    net.inputSyncHeld = c.held;
    net.inputSyncFallbacks = c.fallbacks;
    EXPECT_EQ(SyncState(net), c.text);
  }

  NetView artnet;
  artnet.inputProtocol = "Art-Net";
  artnet.inputSyncUniverse = 1;
  artnet.inputSynchronized = true;
  // When the input protocol is Art-Net, the wording names ArtSync in place of the sync universe
  // number.
  EXPECT_EQ(SyncState(artnet), "synchronized by ArtSync");
  artnet.inputSynchronized = false;
  artnet.inputSyncFallbacks = 1;
  EXPECT_EQ(SyncState(artnet), "ArtSync lost, levels applied at once (1 fallback)");
}

}  // namespace
}  // namespace dmxhost
