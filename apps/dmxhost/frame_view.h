// What the virtual cards of the driver library do, read through its inspection
// exports: the cards, the frames each card universe transmits, and levels put
// on a universe's input line. The library is the one the control uses, found
// by the same name; the exports are bound on first use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dmxhost {

struct CardView {
  std::int16_t address = 0;
  std::int32_t typeCode = 0;
  std::int32_t universes = 0;
  std::int32_t state = 0;  // 0 stopped, 1 running, 2 held in reset
};

struct FrameView {
  std::int32_t count = 0;  // frames transmitted so far
  bool transmitted = false;
  std::int32_t startCode = 0;
  std::int32_t slotCount = 0;
  std::array<std::uint8_t, 512> slots{};
};

// One frame a card universe transmitted, from the library's numbered history
// of the last ones.
struct SentFrame {
  std::uint64_t number = 0;  // the universe's frames count 1, 2, ...
  std::chrono::steady_clock::time_point time;
  std::int32_t startCode = 0;
  std::int32_t slotCount = 0;
  std::array<std::uint8_t, 512> slots{};
};

struct SentFrames {
  std::vector<SentFrame> frames;  // oldest first
  std::uint64_t latest = 0;       // the number of the universe's latest frame; 0: none yet
  std::uint64_t lost = 0;         // frames after the one asked for that the library no
                                  // longer keeps: they came before frames[0]
};

// Where a card universe's frames go on the network and where its received
// levels come from, with the counters the library keeps.
struct NetView {
  std::string destinations;  // empty: the frames stay off the network
  std::uint64_t framesSent = 0, packetsSent = 0, sendErrors = 0, framesReplaced = 0;
  std::uint64_t streamEnds = 0;
  std::string inputProtocol;  // "E1.31", "Art-Net" or empty: no input
  std::int32_t inputUniverse = 0;
  std::int32_t activeSources = 0;
  bool sourceLost = false;
  std::uint64_t packetsReceived = 0, packetsDropped = 0, packetsMalformed = 0;
  std::uint64_t sourcesLost = 0;
  std::string source;  // the source in charge, "name (address)"

  // What comes back from the network, from a library that tells it
  // (kdx33_UniverseNetStatsSized); all empty from one that does not.
  bool feedback = false;           // the library tells it
  std::int32_t e131Universe = 0;   // 0: the frames are not sent as E1.31
  std::int32_t refusing = 0;       // destinations that refuse the frames now
  std::string refusedDestination;  // "E1.31 to 10.0.0.5:5568": refusing now, else the last one
  std::string refusalError;        // "Connection refused"
  std::uint64_t refusals = 0;
  bool ownCidWatched = false;   // the library listens for our CID from others on its E1.31 universe
  bool ownCidConflict = false;  // another source sends that universe with our CID now
  std::string ownCidSource;     // "10.0.0.9:5568", the other source heard last
  std::uint64_t ownCidPackets = 0;

  // How the input's sources make up its levels, from a library that tells it.
  std::int32_t merging = 0;     // sources whose levels make up the input's now
  std::string mergeMode;        // "HTP", "LTP", "single" or empty: no input, or not told
  bool slotPriorities = false;  // a source's per-slot priorities are in use
  // Synchronization, from a library that tells it; 0 and false otherwise.
  std::int32_t syncUniverse = 0;  // the E1.31 sync universe the frames' packets name
  std::uint64_t syncPacketsSent = 0;
  std::int32_t inputSyncUniverse = 0;  // the sync universe the input's source names
  bool inputSynchronized = false;      // received levels wait for their sync packet
  bool inputSyncHeld = false;          // sync lost; levels held until it comes again
  std::uint64_t inputSyncFallbacks = 0;
};

// A source on the network that announces its E1.31 universes (universe
// discovery), as the library heard it.
struct DiscoveredSourceView {
  std::string name;
  std::string cid;
  std::string address;                   // "10.0.0.9:5568"
  bool ours = false;                     // the library's own announcements
  bool complete = false;                 // its whole list has come
  std::vector<std::uint16_t> universes;  // ascending
  std::int64_t heardAgoMs = 0;
};

struct DiscoveryView {
  bool announcing = false;  // the library announces its E1.31 universes
  bool listening = false;   // and lists the sources heard
  std::uint64_t packetsSent = 0, packetsReceived = 0;
  std::vector<DiscoveredSourceView> sources;  // the library's own first
};

// The last frame an emulated card's transmit line carried, as its core's
// lines decoded it: times in microseconds, agoMs in core time before now.
struct CoreLineView {
  std::uint64_t frames = 0;  // frames the line carried so far
  std::int32_t slots = 0;    // start code included
  std::int32_t startCode = 0;
  std::int32_t errors = 0;  // stretches of line that did not decode
  double agoMs = 0;
  double breakUs = 0, markAfterBreakUs = 0, slotUs = 0, slotGapUs = 0, pauseUs = 0;
  double periodUs = 0;    // its break to the next one's
  double intervalUs = 0;  // the frame before's break to its own; 0 for the first
};

// A card's MCS-51 core (kdx33_CardCoreStateSized).
struct CoreView {
  enum class Kind {
    kEmulated,  // the fields below hold the core's state
    kFast,      // the card acts out its firmware without a core
    kNotTold,   // no card at the address, or a library that does not tell
  };
  Kind kind = Kind::kNotTold;
  std::int32_t state = 0;  // as CardView::state
  std::int32_t clockHz = 0;
  std::uint64_t machineCycles = 0;  // since the core's reset
  double coreMs = 0;                // card time those cycles take
  double clockMs = 0;               // the card's clock since the reset while it runs
  std::int32_t activity = 0;        // 0 executing, 1 idle, 2 powered down
  std::uint16_t pc = 0;
  std::uint8_t a = 0, b = 0, sp = 0, psw = 0, p1 = 0, p3 = 0, scon = 0, scon1 = 0, pcon = 0, ie = 0;
  std::int32_t universes = 0;
  std::array<CoreLineView, 2> lines{};
};

class DriverInspection {
 public:
  static constexpr const char* kLibrary = "libkepdmx33.so";

  // Binds the exports now. Errors: kepdmx::Error 53 when the library cannot be
  // loaded, 453 when it lacks an inspection export.
  void Bind();

  int CardCount();
  std::optional<CardView> Card(int index);
  // universe: within the card, 0 or 1 for a dual card's second.
  FrameView Frame(std::int16_t address, int universe);
  // Nothing for a card universe the library has no network figures for, or a
  // library without them.
  std::optional<NetView> Net(std::int16_t address, int universe);
  // The core of the card at address; kNotTold also from a library without
  // kdx33_CardCoreStateSized.
  CoreView Core(std::int16_t address);
  // Universe discovery; nothing from a library without it.
  std::optional<DiscoveryView> Discovery();
  // The frames the card universe transmitted after frame number `after`, at
  // most max of them (0: only latest). A reader that comes back before the
  // library's history (KDX33_FRAME_HISTORY frames) is full gets every frame.
  // Errors: kepdmx::Error 453 when the library lacks kdx33_FramesSince.
  SentFrames FramesSince(std::int16_t address, int universe, std::uint64_t after, int max);
  // Sets one level the card receives on the universe's line, keeping the others
  // set before. Returns false when there is no such card universe.
  bool SetInput(std::int16_t address, int universe, int channel, std::uint8_t level);

 private:
  struct Exports;
  Exports& Get();

  std::shared_ptr<Exports> exports_;
  std::map<std::pair<std::int16_t, int>, std::array<std::uint8_t, 512>> inputs_;
};

// Where a network input's levels come from: "from NAME (ADDRESS)", "no source
// yet" or "source lost, levels held"; with "; merging 2 sources HTP" (and
// ", per-slot priorities") while more than one source makes them up.
std::string SourceState(const NetView& net);
// How the input's levels follow their sync universe, for an input whose source
// names one: "synchronized by 7", "sync 7 lost, levels applied at once (2
// fallbacks)"; for Art-Net "synchronized by ArtSync".
std::string SyncState(const NetView& net);

// "16 MHz dual" for a card's type code; "running" for its state.
const char* CardTypeName(std::int32_t typeCode);
const char* CardStateName(std::int32_t state);

// Every card and, per card universe, its frame count, start code, slot count
// and first slots, and where it meets the network: the destinations of its
// frames, packets sent and received, lost sources, destinations that refuse
// the frames and our CID from another source; then the sources on the network
// that E1.31 universe discovery found (network_sources.h).
std::string FormatFrames(DriverInspection& driver);

}  // namespace dmxhost
