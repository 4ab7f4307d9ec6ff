/*
 * Binds the inspection exports of the driver library at run time with dlopen and dlsym, and turns
 * their answers into the host's view structs and report text. Get binds once and caches the
 * function pointers for every later call. Five exports are required; the others are optional and
 * checked for null where used, so a library without them answers with less. Card, Frame, Net,
 * Core, Discovery and FramesSince copy the library's C structs field by field, and FormatFrames
 * walks every card and universe through them to build one report.
 */
#include "frame_view.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "card_view.h"
#include "kepdmx/error.h"
#include "kepdmx33/kepdmx33.h"
#include "network_sources.h"

namespace dmxhost {

// The pointer types come from the library's own declarations, so each cast below matches
// kepdmx33.h. The first five are required; a null optional one means the loaded library lacks it,
// and each user checks before calling.
struct DriverInspection::Exports {
  decltype(&kdx33_CardCount) cardCount = nullptr;
  decltype(&kdx33_CardInfo) cardInfo = nullptr;
  decltype(&kdx33_FrameCount) frameCount = nullptr;
  decltype(&kdx33_LastFrame) lastFrame = nullptr;
  decltype(&kdx33_SetInput) setInput = nullptr;
  decltype(&kdx33_UniverseNetStats) netStats = nullptr;                // optional
  decltype(&kdx33_UniverseNetStatsSized) netStatsSized = nullptr;      // optional, later
  decltype(&kdx33_FramesSince) framesSince = nullptr;                  // optional
  decltype(&kdx33_DiscoveryStatusSized) discoveryStatus = nullptr;     // optional, later
  decltype(&kdx33_DiscoveredSources) discoveredSources = nullptr;      // with it
  decltype(&kdx33_DiscoveredUniverses) discoveredUniverses = nullptr;  // with it
  decltype(&kdx33_CardCoreStateSized) coreState = nullptr;             // optional, later
};

namespace {

template <typename Fn>
void BindExport(void* library, const char* name, Fn& slot) {
  // Looks up one required export; a missing one throws kEntryPointNotFound naming it, which stops
  // Bind before exports_ is set.
  void* address = dlsym(library, name);
  if (address == nullptr) {
    throw kepdmx::Error(
        kepdmx::errc::kEntryPointNotFound,
        "Entry point not found: " + std::string(name) + " in " + DriverInspection::kLibrary);
  }
  slot = reinterpret_cast<Fn>(address);
}

// A text field of the library's figures, to its NUL or its end.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its end without a NUL is still read within the array.
  return std::string(field, strnlen(field, N));
}

// Codes other than 1 to 3 give an empty name, which NetView::mergeMode reads as nothing told.
const char* MergeModeName(std::int32_t mode) {
  switch (mode) {
    case 1:
      return "HTP";
    case 2:
      return "LTP";
    case 3:
      return "single";
  }
  return "";
}

// What came back from the network to a card universe's frames: refusing
// destinations and our CID from another source; nothing when all is well.
std::string FormatFeedback(const NetView& net) {
  std::string out;
  const std::string refusals = std::to_string(net.refusals) + " refusals so far";
  // Destinations refusing now outrank past refusals. With 3 refusing, the first is named and ",
  // and 2 more destinations" follows; with none refusing but refusals counted, the last refusal is
  // reported as over.
  if (net.refusing > 0) {
    out += "    refused: " + net.refusedDestination + ": " + net.refusalError;
    if (net.refusing > 1) out += ", and " + std::to_string(net.refusing - 1) + " more destinations";
    out += "; " + refusals + "\n";
  } else if (net.refusals > 0) {
    out += "    accepted again; " + refusals + ", the last: " + net.refusedDestination + ": " +
           net.refusalError + "\n";
  }
  const std::string packets = std::to_string(net.ownCidPackets) + " packets";
  // A conflict now outranks a past one. The not-watched line needs a library that gives feedback
  // and a universe sent as E1.31, since an older library leaves ownCidWatched false.
  if (net.ownCidConflict) {
    out += "    our CID from another source: " + net.ownCidSource + ", " + packets + "\n";
  } else if (net.ownCidPackets > 0) {
    out += "    our CID came from another source: " + net.ownCidSource + ", " + packets +
           "; none now\n";
  } else if (net.feedback && net.e131Universe != 0 && !net.ownCidWatched) {
    out += "    our CID not watched: the system refused the group of E1.31 universe " +
           std::to_string(net.e131Universe) + "\n";
  }
  return out;
}

// The network lines of a card universe; nothing when it has no network entry.
std::string FormatNet(const NetView& net) {
  std::string out;
  // The out line appears only when frames go to some destination; optional counters that are zero
  // are left out.
  if (!net.destinations.empty()) {
    out += "    out: " + net.destinations + "; " + std::to_string(net.framesSent) +
           " frames sent in " + std::to_string(net.packetsSent) + " packets";
    if (net.sendErrors) out += ", " + std::to_string(net.sendErrors) + " refused";
    if (net.framesReplaced) out += ", " + std::to_string(net.framesReplaced) + " held by the cap";
    if (net.streamEnds) out += ", " + std::to_string(net.streamEnds) + " streams ended";
    if (net.syncUniverse) {
      out += "; sync " + std::to_string(net.syncUniverse) + ": " +
             std::to_string(net.syncPacketsSent) + " sync packets";
    }
    out += "\n";
  }
  // The in line appears only for an input with a protocol; the source and sync states come from
  // the helpers below.
  if (!net.inputProtocol.empty()) {
    out += "    in: " + net.inputProtocol + " " + std::to_string(net.inputUniverse) + "; " +
           std::to_string(net.packetsReceived) + " packets received, " +
           std::to_string(net.packetsDropped) + " dropped, " +
           std::to_string(net.packetsMalformed) + " malformed; ";
    out += SourceState(net);
    if (net.sourcesLost) out += " (" + std::to_string(net.sourcesLost) + " sources lost so far)";
    if (net.inputSyncUniverse) out += "; " + SyncState(net);
    out += "\n";
  }
  // Feedback lines follow even when neither line above was written.
  return out + FormatFeedback(net);
}

}  // namespace

std::string SyncState(const NetView& net) {
  // Art-Net has no numbered sync universe, so its synchronizer is named ArtSync. For E1.31 sync
  // universe 7, lost after one fallback, the text is "sync 7 lost, levels applied at once (1
  // fallback)".
  const bool artnet = net.inputProtocol == "Art-Net";
  const std::string by = artnet ? "ArtSync" : std::to_string(net.inputSyncUniverse);
  if (net.inputSynchronized) return "synchronized by " + by;
  const std::string lost = (artnet ? by : "sync " + by) + " lost, levels ";
  if (net.inputSyncHeld) return lost + "held until it comes again";
  return lost + "applied at once (" + std::to_string(net.inputSyncFallbacks) +
         (net.inputSyncFallbacks == 1 ? " fallback)" : " fallbacks)");
}

std::string SourceState(const NetView& net) {
  // A lost source outranks everything, then the no-source case; a named source gets the merge
  // suffix only when more than one source merges.
  if (net.sourceLost) return "source lost, levels held";
  if (net.activeSources == 0) return "no source yet";
  std::string state = "from " + (net.source.empty() ? "a source" : net.source);
  if (net.merging > 1) {
    state += "; merging " + std::to_string(net.merging) + " sources " + net.mergeMode;
  }
  if (net.slotPriorities) state += ", per-slot priorities";
  return state;
}

const char* CardStateName(std::int32_t state) {
  // Codes outside the switch get the fallback text instead of failing; CardTypeName does the same.
  switch (state) {
    case 0:
      return "stopped";
    case 1:
      return "running";
    case 2:
      return "held in reset";
  }
  return "in an unknown state";
}

const char* CardTypeName(std::int32_t type) {
  switch (type) {
    case 128:
      return "12 MHz single";
    case 1:
      return "16 MHz single";
    case 5:
      return "16 MHz dual";
  }
  return "unknown type";
}

void DriverInspection::Bind() {
  // Returns at once when already bound. A throw on a missing required export leaves exports_
  // empty, so the next call tries again from the start.
  if (exports_) return;
  // The library the control has loaded, when it has; else load it by name.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) library = dlopen(kLibrary, RTLD_NOW);
  if (library == nullptr) {
    const char* why = dlerror();
    throw kepdmx::Error(kepdmx::errc::kFileNotFound, std::string("File not found: ") + kLibrary +
                                                         (why ? ": " : "") + (why ? why : ""));
  }
  // The library stays loaded for the life of the process, as the control keeps it.
  auto exports = std::make_shared<Exports>();
  BindExport(library, "kdx33_CardCount", exports->cardCount);
  BindExport(library, "kdx33_CardInfo", exports->cardInfo);
  BindExport(library, "kdx33_FrameCount", exports->frameCount);
  BindExport(library, "kdx33_LastFrame", exports->lastFrame);
  BindExport(library, "kdx33_SetInput", exports->setInput);
  // Optional exports: dlsym gives null for one the library lacks, and the methods below check for
  // that.
  exports->netStats =
      reinterpret_cast<decltype(&kdx33_UniverseNetStats)>(dlsym(library, "kdx33_UniverseNetStats"));
  exports->netStatsSized = reinterpret_cast<decltype(&kdx33_UniverseNetStatsSized)>(
      dlsym(library, "kdx33_UniverseNetStatsSized"));
  exports->framesSince =
      reinterpret_cast<decltype(&kdx33_FramesSince)>(dlsym(library, "kdx33_FramesSince"));
  exports->discoveryStatus = reinterpret_cast<decltype(&kdx33_DiscoveryStatusSized)>(
      dlsym(library, "kdx33_DiscoveryStatusSized"));
  exports->discoveredSources = reinterpret_cast<decltype(&kdx33_DiscoveredSources)>(
      dlsym(library, "kdx33_DiscoveredSources"));
  exports->discoveredUniverses = reinterpret_cast<decltype(&kdx33_DiscoveredUniverses)>(
      dlsym(library, "kdx33_DiscoveredUniverses"));
  exports->coreState = reinterpret_cast<decltype(&kdx33_CardCoreStateSized)>(
      dlsym(library, "kdx33_CardCoreStateSized"));
  exports_ = std::move(exports);
}

DriverInspection::Exports& DriverInspection::Get() {
  // Every method binds through here, so any of them can throw Bind's errors on first use.
  Bind();
  return *exports_;
}

int DriverInspection::CardCount() {
  return Get().cardCount();
}

std::optional<CardView> DriverInspection::Card(int index) {
  CardView card;
  // cardInfo writes straight into card's fields and returns 0 for an index without a card.
  if (Get().cardInfo(index, &card.address, &card.typeCode, &card.universes, &card.state) == 0) {
    return std::nullopt;
  }
  return card;
}

FrameView DriverInspection::Frame(std::int16_t address, int universe) {
  FrameView frame;
  Exports& e = Get();
  frame.count = e.frameCount(address, universe);
  // lastFrame fills the 512-slot buffer, slot count and start code; a 0 answer marks no
  // transmitted frame, and FormatFrames then prints only the count.
  frame.transmitted =
      e.lastFrame(address, universe, frame.slots.data(), &frame.slotCount, &frame.startCode) != 0;
  return frame;
}

std::optional<NetView> DriverInspection::Net(std::int16_t address, int universe) {
  Exports& e = Get();
  // stats starts zeroed, so any field a library does not fill reads as 0.
  kdx33_NetStats stats{};
  NetView net;
  // The sized call is preferred and marks feedback as told; without it the older call is tried,
  // and a 0 answer from either means no figures.
  if (e.netStatsSized != nullptr) {
    if (e.netStatsSized(address, universe, &stats, sizeof stats) == 0) return std::nullopt;
    net.feedback = true;
  } else if (e.netStats == nullptr || e.netStats(address, universe, &stats) == 0) {
    return std::nullopt;
  }
  net.destinations = stats.destinations;
  net.framesSent = stats.framesSent;
  net.packetsSent = stats.packetsSent;
  net.sendErrors = stats.sendErrors;
  net.framesReplaced = stats.framesReplaced;
  net.streamEnds = stats.streamEnds;
  // Protocol 1 is E1.31 and 2 is Art-Net; any other code leaves the name empty, which FormatNet
  // takes as no input.
  net.inputProtocol = stats.inputProtocol == 1   ? "E1.31"
                      : stats.inputProtocol == 2 ? "Art-Net"
                                                 : "";
  net.inputUniverse = stats.inputUniverse;
  net.activeSources = stats.activeSources;
  net.sourceLost = stats.sourceLost != 0;
  net.packetsReceived = stats.packetsReceived;
  net.packetsDropped = stats.packetsDropped;
  net.packetsMalformed = stats.packetsMalformed;
  net.sourcesLost = stats.sourcesLost;
  net.source = stats.source;
  net.e131Universe = stats.e131Universe;
  net.refusing = stats.refusing;
  net.refusedDestination = Text(stats.refusedDestination);
  net.refusalError = Text(stats.refusalError);
  net.refusals = stats.refusals;
  net.ownCidWatched = stats.ownCidWatched != 0;
  net.ownCidConflict = stats.ownCidConflict != 0;
  net.ownCidSource = Text(stats.ownCidSource);
  net.ownCidPackets = stats.ownCidPackets;
  net.merging = stats.merging;
  net.mergeMode = MergeModeName(stats.mergeMode);
  net.slotPriorities = stats.slotPriorities != 0;
  net.syncUniverse = stats.syncUniverse;
  net.syncPacketsSent = stats.syncPacketsSent;
  net.inputSyncUniverse = stats.inputSyncUniverse;
  net.inputSynchronized = stats.inputSynchronized != 0;
  net.inputSyncHeld = stats.inputSyncHeld != 0;
  net.inputSyncFallbacks = stats.inputSyncFallbacks;
  return net;
}

CoreView DriverInspection::Core(std::int16_t address) {
  Exports& e = Get();
  CoreView core;
  // Without the export, kind stays kNotTold. KDX33_NO_CORE gives kFast, and any answer but 1
  // returns before the state is read.
  if (e.coreState == nullptr) return core;
  kdx33_CoreState state{};
  const std::int32_t answer = e.coreState(address, &state, sizeof state);
  if (answer == KDX33_NO_CORE) core.kind = CoreView::Kind::kFast;
  if (answer != 1) return core;
  core.kind = CoreView::Kind::kEmulated;
  core.state = state.state;
  core.clockHz = state.clockHz;
  core.machineCycles = state.machineCycles;
  core.coreMs = state.coreMs;
  core.clockMs = state.clockMs;
  core.activity = state.activity;
  core.pc = state.pc;
  core.a = state.a;
  core.b = state.b;
  core.sp = state.sp;
  core.psw = state.psw;
  core.p1 = state.p1;
  core.p3 = state.p3;
  core.scon = state.scon;
  core.scon1 = state.scon1;
  core.pcon = state.pcon;
  core.ie = state.ie;
  // lines holds two entries, so the count is clamped: 5 copies two lines and -1 copies none.
  core.universes = std::clamp(state.universes, 0, 2);
  for (int u = 0; u < core.universes; ++u) {
    const kdx33_CoreLine& from = state.lines[u];
    CoreLineView& to = core.lines[static_cast<std::size_t>(u)];
    to.frames = from.frames;
    to.slots = from.slots;
    to.startCode = from.startCode;
    to.errors = from.errors;
    to.agoMs = from.agoMs;
    to.breakUs = from.breakUs;
    to.markAfterBreakUs = from.markAfterBreakUs;
    to.slotUs = from.slotUs;
    to.slotGapUs = from.slotGapUs;
    to.pauseUs = from.pauseUs;
    to.periodUs = from.periodUs;
    to.intervalUs = from.intervalUs;
  }
  return core;
}

std::optional<DiscoveryView> DriverInspection::Discovery() {
  Exports& e = Get();
  // All three discovery exports must be present for any part of the view.
  if (e.discoveryStatus == nullptr || e.discoveredSources == nullptr ||
      e.discoveredUniverses == nullptr) {
    return std::nullopt;
  }
  kdx33_DiscoveryStatus status{};
  if (e.discoveryStatus(&status, sizeof status) == 0) return std::nullopt;
  DiscoveryView view;
  view.announcing = status.announcing != 0;
  view.listening = status.listening != 0;
  view.packetsSent = status.packetsSent;
  view.packetsReceived = status.packetsReceived;
  // Sources may come and go between the calls: ask again while more came.
  std::vector<kdx33_DiscoveredSource> sources(
      static_cast<std::size_t>(std::max(status.sources, 0)));
  // The buffer starts at the count status gave. A larger answer means more sources came, so the
  // buffer grows to that count and the call is made again; a smaller one trims it. For example,
  // status says 3 but the call says 5: grow to 5, then ask again.
  for (;;) {
    const std::int32_t count = e.discoveredSources(
        sources.data(), static_cast<std::int32_t>(sources.size()), sizeof(kdx33_DiscoveredSource));
    // A negative answer drops the whole view.
    if (count < 0) return std::nullopt;
    if (static_cast<std::size_t>(count) <= sources.size()) {
      sources.resize(static_cast<std::size_t>(count));
      break;
    }
    sources.resize(static_cast<std::size_t>(count));
  }
  for (const kdx33_DiscoveredSource& s : sources) {
    DiscoveredSourceView& v = view.sources.emplace_back();
    v.name = Text(s.name);
    v.cid = Text(s.cid);
    v.address = Text(s.address);
    v.ours = s.ours != 0;
    v.complete = s.complete != 0;
    v.heardAgoMs = s.heardAgoMs;
    // Each source's list is sized from its universeCount and then trimmed to what the call
    // returned; a negative answer leaves it empty.
    v.universes.resize(static_cast<std::size_t>(std::max(s.universeCount, 0)));
    const std::int32_t count =
        e.discoveredUniverses(v.cid.c_str(), v.address.c_str(), v.universes.data(),
                              static_cast<std::int32_t>(v.universes.size()));
    v.universes.resize(std::min(v.universes.size(), static_cast<std::size_t>(std::max(count, 0))));
  }
  return view;
}

SentFrames DriverInspection::FramesSince(std::int16_t address, int universe, std::uint64_t after,
                                         int max) {
  Exports& e = Get();
  // This optional export is required here, and its absence throws the same error Bind uses.
  if (e.framesSince == nullptr) {
    throw kepdmx::Error(kepdmx::errc::kEntryPointNotFound,
                        "Entry point not found: kdx33_FramesSince in " + std::string(kLibrary));
  }
  // A max of 0 or less gives an empty buffer, so the call fills only latest and lost.
  std::vector<kdx33_FrameRecord> records(static_cast<std::size_t>(std::max(max, 0)));
  SentFrames sent;
  const std::int32_t count =
      e.framesSince(address, universe, after, records.data(),
                    static_cast<std::int32_t>(records.size()), &sent.latest, &sent.lost);
  // The copy stops at the buffer size even if count says more, and a negative count copies
  // nothing.
  const auto taken = std::min(records.size(), static_cast<std::size_t>(std::max(count, 0)));
  sent.frames.resize(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    const kdx33_FrameRecord& r = records[i];
    SentFrame& f = sent.frames[i];
    f.number = r.number;
    // timeNs is taken as nanoseconds from steady_clock's epoch and converted to the clock's own
    // tick.
    f.time = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(r.timeNs)));
    f.startCode = r.startCode;
    f.slotCount = r.slotCount;
    std::copy(std::begin(r.slots), std::end(r.slots), f.slots.begin());
  }
  return sent;
}

bool DriverInspection::SetInput(std::int16_t address, int universe, int channel,
                                std::uint8_t level) {
  // Keeps one array of 512 levels per card universe, all 0 at first, because setInput sends the
  // whole array: setting channel 5 and then 6 leaves both set.
  auto& levels = inputs_[{address, universe}];
  levels[static_cast<std::size_t>(channel)] = level;
  // A 0 answer from the library gives false; the stored level stays either way.
  return Get().setInput(address, universe, levels.data()) != 0;
}

std::string FormatFrames(DriverInspection& driver) {
  constexpr int kShownSlots = 16;
  const int cards = driver.CardCount();
  std::string out = std::to_string(cards) + (cards == 1 ? " card\n" : " cards\n");
  for (int i = 0; i < cards; ++i) {
    const auto card = driver.Card(i);
    // A card whose info call fails is skipped but keeps its index in the numbering.
    if (!card) continue;
    out += "card " + std::to_string(i) + " at " + std::to_string(card->address) + ": " +
           CardTypeName(card->typeCode) + " (type " + std::to_string(card->typeCode) + "), " +
           CardStateName(card->state);
    // The core summary joins the card line only for an emulated core.
    if (const CoreView core = driver.Core(card->address); core.kind == CoreView::Kind::kEmulated) {
      out += "; " + CoreSummary(core);
    }
    out += "\n";
    for (int u = 0; u < card->universes; ++u) {
      const FrameView f = driver.Frame(card->address, u);
      out += "  universe " + std::to_string(u) + ": " + std::to_string(f.count) + " frames";
      // Without a transmitted frame, only the count is shown, followed by the network lines.
      if (!f.transmitted) {
        out += "\n";
        if (const auto net = driver.Net(card->address, u)) out += FormatNet(*net);
        continue;
      }
      out += ", start code " + std::to_string(f.startCode) + ", " + std::to_string(f.slotCount) +
             " slots:";
      // At most 16 slots are listed: a 512-slot frame shows 16 and " ...", and a 3-slot frame
      // shows all three.
      const int shown = std::min(kShownSlots, f.slotCount);
      for (int s = 0; s < shown; ++s)
        out += " " + std::to_string(f.slots[static_cast<std::size_t>(s)]);
      if (f.slotCount > shown) out += " ...";
      out += "\n";
      if (const auto net = driver.Net(card->address, u)) out += FormatNet(*net);
    }
  }
  // Discovery comes last, and only from a library that has it.
  if (const auto discovery = driver.Discovery()) out += FormatDiscovery(*discovery);
  return out;
}

}  // namespace dmxhost
