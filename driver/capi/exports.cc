// The C interface of libkepdmx33.so on one process-wide rig of virtual cards.
#include "kepdmx33/kepdmx33.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "card/frame_history_sink.h"
#include "card/latest_frame_sink.h"
#include "config/rig_config.h"
#include "line/net_clock.h"
#include "net/network_bridge.h"
#include "rig/driver_error.h"
#include "rig/rig.h"

namespace {

using kepdmx33::Rig;

// Error numbers this layer sets itself: 7 when an allocation throws std::bad_alloc, 48 when there
// is no rig, and 51 for any other exception that carries no number of its own.
constexpr std::int32_t kOutOfMemory = 7;
constexpr std::int32_t kBadConfiguration = 48;
constexpr std::int32_t kInternalError = 51;

// The calling thread's last error. OnRig and OnBlock set it on failure, and only kdx33_TakeError
// resets it to 0. A call that succeeds leaves it as it was, so a host must take it before the call
// it wants to check.
thread_local std::int32_t t_error = 0;

// The rig, what the inspection functions read, and the network bridge. Without
// a rig (a bad configuration) every call fails. Members end in reverse order:
// the bridge first, which ends its E1.31 streams while the cards still exist.
struct Global {
  // Null when loading the configuration or building the rig threw in MakeGlobal; OnRig then fails
  // every call with kBadConfiguration.
  std::unique_ptr<Rig> rig;
  // Both sinks are added to every card only once a rig exists; they are read only from inside
  // OnRig bodies, which run only with a rig.
  std::shared_ptr<kepdmx33::LatestFrameSink> latest;
  std::shared_ptr<kepdmx33::FrameHistorySink> history;
  // Null when the configuration has no network entries or the bridge could not be built. Declared
  // last so it is destroyed first.
  std::unique_ptr<kepdmx33::NetworkBridge> network;
};

// Handed to the network bridge, and read by kdx33_DiscoveredSources to age each source's
// lastHeard.
const kepdmx33::SteadyNetClock kClock;

// The only place where problems met while building the global can go, since no caller's thread
// exists yet to hold an error number.
void Report(const char* what) {
  std::fprintf(stderr, "libkepdmx33: %s\n", what);
}

// The network entries the system refuses are left off and reported; the
// cards go on, also when the whole network side fails.
std::unique_ptr<kepdmx33::NetworkBridge> MakeNetwork(const kepdmx33::RigConfig& config, Rig& rig) {
  // Any std::exception from the bridge becomes a report and a null bridge, so MakeGlobal keeps the
  // rig without a network. Each problem the bridge collected is printed once, line by line.
  try {
    auto network = std::make_unique<kepdmx33::NetworkBridge>(config, rig, kClock);
    for (const std::string& problem : network->problems()) Report(problem.c_str());
    return network;
  } catch (const std::exception& error) {
    Report(error.what());
    return nullptr;
  }
}

Global MakeGlobal() {
  Global global;
  // Only a throw from loading the configuration, building the rig or asking about network use
  // reaches the catch. The global then returns with no rig and no sinks.
  try {
    const std::optional<kepdmx33::RigConfig> config = kepdmx33::LoadEnvironmentConfig();
    // No configuration in the environment (nullopt) gives the default rig.
    std::unique_ptr<Rig> rig = config ? Rig::FromConfig(*config) : Rig::DefaultRig();
    // The bridge takes the Rig by reference before the unique_ptr moves into global. Moving a
    // unique_ptr keeps the Rig at the same address, so the reference still holds.
    if (config && config->UsesNetwork()) global.network = MakeNetwork(*config, *rig);
    global.rig = std::move(rig);
  } catch (const std::exception& error) {
    Report(error.what());
    return global;
  }
  // Reached only with a rig, so the sinks are never added to a missing one.
  global.latest = std::make_shared<kepdmx33::LatestFrameSink>();
  global.rig->AddSinkToAll(global.latest);
  // Kept from the first kdx33_FramesSince on: until a reader asks, the frames
  // are only numbered.
  global.history =
      std::make_shared<kepdmx33::FrameHistorySink>(KDX33_FRAME_HISTORY, /*keepAtOnce=*/false);
  global.rig->AddSinkToAll(global.history);
  return global;
}

// Made at the first call, once, also when threads race for it.
const Global& TheGlobal() {
  // A function-local static is initialised exactly once even under concurrent first calls, and the
  // others wait for it. The Global is built by value and never changes afterwards.
  static const Global global = MakeGlobal();
  return global;
}

// Made when the library loads rather than at its first call: a host that loads
// the library before it starts its refresh timer then ends that timer before
// the cards go when the process exits.
[[maybe_unused]] const Global& kGlobalAtLoad = TheGlobal();

// Runs body on the rig; a failure becomes the thread's error number and the
// result 0, since no exception may cross into C.
template <typename Result, typename Body>
Result OnRig(Body body) {
  // A successful body returns its own value and leaves t_error untouched. Every failure path ends
  // at the shared return 0, converted to Result (0 for int16_t and int32_t alike).
  try {
    const Global& global = TheGlobal();
    if (!global.rig) {
      t_error = kBadConfiguration;
      return 0;
    }
    return body(*global.rig, global);
  } catch (const kepdmx33::DriverError& error) {
    t_error = error.number();
  } catch (const std::bad_alloc&) {
    t_error = kOutOfMemory;
  } catch (...) {
    t_error = kInternalError;
  }
  return 0;
}

// A block of byte calls on the rig: its count, or when a call within it fails,
// that call's error for the thread and the count of the calls before it.
template <typename Body>
std::int32_t OnBlock(Body body) {
  // BlockError is caught inside the body, before OnRig's handlers see anything, so the partial
  // count is returned instead of 0. For example, if the fourth of ten calls fails, the result is 3
  // and t_error holds that call's number.
  return OnRig<std::int32_t>([&](Rig& rig, const Global&) {
    try {
      return body(rig);
    } catch (const kepdmx33::BlockError& error) {
      t_error = error.number();
      return error.done();
    }
  });
}

// Copies text into a fixed field, cut to fit, always NUL-terminated.
template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // N - 1 leaves room for the terminator. With N = 16 and a 20-character text, 15 bytes are copied
  // and field[15] is 0; an empty text gives just the terminator.
  const std::size_t size = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), size);
  field[size] = '\0';
}

// What kdx33_UniverseNetStats fills: the first version of the struct, whose
// hosts pass no size.
constexpr std::size_t kFirstNetStatsSize = 464;
// The first version ended right before refusing. These asserts make a header change that shifts
// these offsets fail to compile, rather than change what existing hosts receive.
static_assert(offsetof(kdx33_NetStats, refusing) == kFirstNetStatsSize);
// The version before merging ended with ownCidSource; merging added four
// fields, synchronization the ones after them.
static_assert(offsetof(kdx33_NetStats, merging) == 688);
static_assert(offsetof(kdx33_NetStats, syncUniverse) == 704);

void FillNetStats(const kepdmx33::UniverseNetStats& from, kdx33_NetStats& to) {
  // -1 means no Art-Net port, also when the universe has no output at all. Every other field keeps
  // the zero of the caller's value-initialised struct.
  to.artnetPortAddress = -1;
  if (const auto& output = from.output) {
    // 0 when the output has no E1.31 universe.
    to.e131Universe = output->e131.value_or(0);
    to.artnetPortAddress = output->artnet ? *output->artnet : -1;
    CopyText(to.destinations, output->destinations);
    to.framesSent = output->framesSent;
    to.packetsSent = output->packetsSent;
    to.sendErrors = output->sendErrors;
    to.framesReplaced = output->framesReplaced;
    to.streamEnds = output->streamEnds;
    to.streaming = output->streaming ? 1 : 0;
  }
  if (const auto& input = from.input) {
    // 1 for E1.31 and 2 for any other protocol; 0 remains when the universe has no input.
    to.inputProtocol = input->protocol == kepdmx33::NetProtocol::kE131 ? 1 : 2;
    to.inputUniverse = input->netUniverse;
    to.activeSources = input->activeSources;
    to.sourceLost = input->lost ? 1 : 0;
    to.packetsReceived = input->packetsReceived;
    to.packetsDropped = input->packetsDropped;
    to.packetsMalformed = from.inputSocket.malformed;
    to.packetsIgnored = from.inputSocket.ignored;
    to.sourcesLost = input->sourcesLost;
    CopyText(to.source, input->source);
    to.merging = input->merging;
    // 1 for HTP, 2 for LTP, 3 for any other merge mode.
    to.mergeMode = input->mergeMode == kepdmx33::MergeMode::kHtp   ? 1
                   : input->mergeMode == kepdmx33::MergeMode::kLtp ? 2
                                                                   : 3;
    to.slotPriorities = input->slotPriorities ? 1 : 0;
  }
  // The refusal and own-CID figures are filled whether or not there is an output or an input.
  to.refusing = from.refusal.refusing;
  to.refusals = from.refusal.refusals;
  CopyText(to.refusedDestination, from.refusal.destination);
  CopyText(to.refusalError, from.refusal.error);
  to.ownCidWatched = from.ownCid.watched ? 1 : 0;
  to.ownCidConflict = from.ownCid.conflict ? 1 : 0;
  to.ownCidPackets = from.ownCid.packets;
  CopyText(to.ownCidSource, from.ownCid.source);
  // The synchronisation fields lie from offset 704 on. Only a host passing a size that reaches
  // them through kdx33_UniverseNetStatsSized sees them.
  if (const auto& output = from.output) {
    to.syncUniverse = output->syncUniverse.value_or(0);
    to.syncPacketsSent = output->syncPacketsSent;
  }
  if (const auto& input = from.input) {
    to.inputSyncUniverse = input->syncUniverse;
    to.inputSynchronized = input->synchronized ? 1 : 0;
    to.inputSyncHeld = input->syncHeld ? 1 : 0;
    to.inputSyncFallbacks = input->syncFallbacks;
  }
}

// The figures of a card universe into the first size bytes of stats.
std::int32_t NetStatsInto(std::int16_t address, std::int32_t universe, kdx33_NetStats* stats,
                          std::size_t size) {
  // The whole struct is filled locally and then min(size, sizeof) bytes are copied. A host with
  // the 464-byte first version gets only the fields before refusing, and a host with a longer
  // struct keeps its tail as it was.
  return OnRig<std::int32_t>([&](Rig& rig, const Global& global) {
    const kepdmx33::VirtualCard* card = rig.Card(address);
    // An unknown card, a null stats pointer or a universe outside 0 .. UniverseCount - 1 returns 0
    // without setting an error. A D2 takes universes 0 and 1, the other models only 0.
    if (!card || !stats || universe < 0 || universe >= kepdmx33::UniverseCount(card->model())) {
      return 0;
    }
    kdx33_NetStats filled{};
    std::optional<kepdmx33::UniverseNetStats> found;
    // With no bridge, or no figures for this universe, the defaults are filled: all zero except
    // artnetPortAddress -1.
    if (global.network) found = global.network->Stats(address, universe);
    FillNetStats(found.value_or(kepdmx33::UniverseNetStats{}), filled);
    std::memcpy(stats, &filled, std::min(size, sizeof filled));
    return 1;
  });
}

// What the first versions of the discovery structs hold.
constexpr std::size_t kFirstDiscoveryStatusSize = 32;
constexpr std::size_t kFirstDiscoveredSourceSize = 192;
// These sizes equal sizeof today; the Sized calls still copy at most sizeof, so hosts with longer
// structs keep working.
static_assert(sizeof(kdx33_DiscoveryStatus) == kFirstDiscoveryStatusSize);
static_assert(sizeof(kdx33_DiscoveredSource) == kFirstDiscoveredSourceSize);

kepdmx33::DiscoveryStats DiscoveryOf(const Global& global) {
  // Without a bridge, discovery reads as an empty record: nothing announcing, no sources, and the
  // calls still succeed.
  return global.network ? global.network->Discovery() : kepdmx33::DiscoveryStats{};
}

// What the first version of kdx33_CoreState holds.
constexpr std::size_t kFirstCoreStateSize = 232;
static_assert(sizeof(kdx33_CoreLine) == 88);
static_assert(offsetof(kdx33_CoreState, pc) == 40);
static_assert(offsetof(kdx33_CoreState, lines) == 56);
static_assert(sizeof(kdx33_CoreState) == kFirstCoreStateSize);

void FillCoreState(const kepdmx33::CoreState& from, kdx33_CoreState& to) {
  to.clockHz = static_cast<std::int32_t>(from.clockHz);
  to.machineCycles = from.machineCycles;
  to.coreMs = from.coreUs / 1000;
  to.clockMs = from.clockUs / 1000;
  to.activity = static_cast<std::int32_t>(from.activity);
  to.pc = from.pc;
  to.a = from.acc;
  to.b = from.b;
  to.sp = from.sp;
  to.psw = from.psw;
  to.p1 = from.p1;
  to.p3 = from.p3;
  to.scon = from.scon;
  to.scon1 = from.scon1;
  to.pcon = from.pcon;
  to.ie = from.ie;
  to.universes = from.universes;
  // Bounded by both the core's universe count and the two lines the struct holds.
  for (int u = 0; u < from.universes && u < 2; ++u) {
    const kepdmx33::LineTiming& line = from.lines[u];
    kdx33_CoreLine& out = to.lines[u];
    out.frames = line.frames;
    out.slots = line.slots;
    out.startCode = line.startCode;
    out.errors = line.errors;
    out.agoMs = line.agoUs / 1000;
    out.breakUs = line.breakUs;
    out.markAfterBreakUs = line.markAfterBreakUs;
    // Slot start to start, or 0 before the first frame; for example, a 4 us gap gives 44 + 4 = 48
    // us.
    out.slotUs = line.frames > 0 ? kepdmx33::kSlotTimeUs + line.slotGapUs : 0;
    out.slotGapUs = line.slotGapUs;
    out.pauseUs = line.pauseUs;
    out.periodUs = line.PeriodUs();
    out.intervalUs = line.intervalUs;
  }
}

// Counts above INT32_MAX are clamped; for example, 3,000,000,000 becomes 2147483647.
std::int32_t Saturate(std::uint64_t count) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

extern "C" {

// The vb calls forward straight to the Rig under OnRig, so any failure returns 0 and leaves its
// number for kdx33_TakeError.
int32_t vbCardAdr(int16_t arg) {
  return OnRig<int32_t>([&](Rig& rig, const Global&) { return rig.CardAdr(arg); });
}

int16_t vbRByte(int16_t address, int16_t offset) {
  return OnRig<int16_t>([&](Rig& rig, const Global&) { return rig.RByte(address, offset); });
}

int32_t vbWByte(int16_t address, int16_t offset, int16_t value) {
  return OnRig<int32_t>([&](Rig& rig, const Global&) { return rig.WByte(address, offset, value); });
}

int32_t vbDMXStop(int16_t address) {
  return OnRig<int32_t>([&](Rig& rig, const Global&) { return rig.DMXStop(address); });
}

int16_t vbDMXStart(int16_t address) {
  return OnRig<int16_t>([&](Rig& rig, const Global&) { return rig.DMXStart(address); });
}

int16_t vbDMXReset(int16_t address) {
  return OnRig<int16_t>([&](Rig& rig, const Global&) { return rig.DMXReset(address); });
}

int16_t vbDMXResOff(int16_t address) {
  return OnRig<int16_t>([&](Rig& rig, const Global&) { return rig.DMXResOff(address); });
}

int32_t kdx33_WriteBytes(int16_t address, const kdx33_Byte* bytes, int32_t count) {
  // A null buffer or a count of 0 or less returns 0 before the rig is touched, and no error is
  // set.
  if (bytes == nullptr || count <= 0) return 0;
  return OnBlock([&](Rig& rig) { return rig.WriteBytes(address, std::span(bytes, count)); });
}

int32_t kdx33_ReadBytes(int16_t address, kdx33_Byte* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return 0;
  return OnBlock([&](Rig& rig) { return rig.ReadBytes(address, std::span(bytes, count)); });
}

int32_t kdx33_TakeError(void) {
  // Returns the number and resets it in one step; 0 when nothing failed since the last take.
  return std::exchange(t_error, 0);
}

int32_t kdx33_CardCount(void) {
  return OnRig<int32_t>(
      [](Rig& rig, const Global&) { return static_cast<int32_t>(rig.cards().size()); });
}

int32_t kdx33_CardInfo(int32_t index, int16_t* address, int32_t* typeCode, int32_t* universes,
                       int32_t* state) {
  return OnRig<int32_t>([&](Rig& rig, const Global&) {
    // index counts through rig.cards() in its order; each output pointer may be null to skip that
    // value.
    if (index < 0 || index >= static_cast<int32_t>(rig.cards().size())) return 0;
    const kepdmx33::VirtualCard& card = *rig.cards()[index];
    if (address) *address = card.address();
    if (typeCode) *typeCode = kepdmx33::TypeCode(card.model());
    if (universes) *universes = kepdmx33::UniverseCount(card.model());
    if (state) *state = static_cast<int32_t>(card.state());
    return 1;
  });
}

int32_t kdx33_FrameCount(int16_t address, int32_t universe) {
  return OnRig<int32_t>([&](Rig&, const Global& global) {
    // The sink's unsigned count, clamped to int32_t.
    return Saturate(global.latest->count(address, universe));
  });
}

int32_t kdx33_LastFrame(int16_t address, int32_t universe, uint8_t* slots512, int32_t* slotCount,
                        int32_t* startCode) {
  return OnRig<int32_t>([&](Rig&, const Global& global) {
    const auto frame = global.latest->last(address, universe);
    if (!frame) return 0;
    // Copies the frame's whole slots array, not only slotCount entries, so the buffer must have
    // room for all of it. Returns 0 with no error while the universe has no frame yet.
    if (slots512) std::ranges::copy(frame->slots, slots512);
    if (slotCount) *slotCount = frame->slotCount;
    if (startCode) *startCode = frame->startCode;
    return 1;
  });
}

int32_t kdx33_LastFrameTiming(int16_t address, int32_t universe, double* breakUs,
                              double* markAfterBreakUs, double* slotGapUs, double* pauseUs) {
  return OnRig<int32_t>([&](Rig&, const Global& global) {
    // Reads the last frame again, independently of kdx33_LastFrame.
    const auto frame = global.latest->last(address, universe);
    if (!frame) return 0;
    if (breakUs) *breakUs = frame->breakUs;
    if (markAfterBreakUs) *markAfterBreakUs = frame->markAfterBreakUs;
    if (slotGapUs) *slotGapUs = frame->slotGapUs;
    if (pauseUs) *pauseUs = frame->pauseUs;
    return 1;
  });
}

int32_t kdx33_FramesSince(int16_t address, int32_t universe, uint64_t after,
                          kdx33_FrameRecord* frames, int32_t capacity, uint64_t* latest,
                          uint64_t* lost) {
  return OnRig<int32_t>([&](Rig&, const Global& global) {
    // A null buffer or a capacity below 1 asks for no records. latest and lost are still reported,
    // so a host can poll just the counters.
    const std::size_t max =
        frames == nullptr || capacity < 1 ? 0 : static_cast<std::size_t>(capacity);
    kdx33_FrameRecord* out = frames;
    // Called on every read: per MakeGlobal, frames are kept only from the first reader on, and
    // before that they are only numbered.
    global.history->Keep();
    const auto since = global.history->Take(
        address, universe, after, max, [&](std::uint64_t number, const kepdmx33::Frame& frame) {
          // Records are written one after another from frames, the pointer moving by one record
          // per frame.
          out->number = number;
          out->timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            frame.timestamp.time_since_epoch())
                            .count();
          out->startCode = frame.startCode;
          out->slotCount = frame.slotCount;
          std::ranges::copy(frame.slots, out->slots);
          ++out;
        });
    if (latest) *latest = since.latest;
    if (lost) *lost = since.lost;
    return static_cast<int32_t>(since.taken);
  });
}

int32_t kdx33_SetInput(int16_t address, int32_t universe, const uint8_t* levels512) {
  return OnRig<int32_t>([&](Rig& rig, const Global&) {
    kepdmx33::VirtualCard* card = rig.Card(address);
    // Reads kMaxSlots bytes from levels512 whatever the card; an unknown card, null levels or a
    // bad universe returns 0 without an error.
    if (!card || !levels512 || universe < 0 || universe >= kepdmx33::UniverseCount(card->model())) {
      return 0;
    }
    card->SetInput(universe, std::span<const std::uint8_t>(levels512, kepdmx33::kMaxSlots));
    return 1;
  });
}

int32_t kdx33_UniverseNetStats(int16_t address, int32_t universe, kdx33_NetStats* stats) {
  // Hosts of the first version pass no size, so exactly the first 464 bytes are written.
  return NetStatsInto(address, universe, stats, kFirstNetStatsSize);
}

int32_t kdx33_UniverseNetStatsSized(int16_t address, int32_t universe, kdx33_NetStats* stats,
                                    int32_t size) {
  // Sizes below the first version return 0; larger ones are capped at sizeof by NetStatsInto.
  if (size < static_cast<int32_t>(kFirstNetStatsSize)) return 0;
  return NetStatsInto(address, universe, stats, static_cast<std::size_t>(size));
}

int32_t kdx33_CardCoreStateSized(int16_t address, kdx33_CoreState* state, int32_t size) {
  // A null or too-short struct gives KDX33_NO_CARD before the rig is reached. A failure inside
  // OnRig still returns 0.
  if (state == nullptr || size < static_cast<int32_t>(kFirstCoreStateSize)) return KDX33_NO_CARD;
  return OnRig<int32_t>([&](Rig& rig, const Global&) -> int32_t {
    const kepdmx33::VirtualCard* card = rig.Card(address);
    if (!card) return KDX33_NO_CARD;
    const std::optional<kepdmx33::CoreState> core = card->CoreSnapshot();
    // KDX33_NO_CORE when the card offers no core snapshot.
    if (!core) return KDX33_NO_CORE;
    kdx33_CoreState filled{};
    FillCoreState(*core, filled);
    // The card's state comes from the card itself, after FillCoreState.
    filled.state = static_cast<int32_t>(card->state());
    std::memcpy(state, &filled, std::min(static_cast<std::size_t>(size), sizeof filled));
    return 1;
  });
}

int32_t kdx33_DiscoveryStatusSized(kdx33_DiscoveryStatus* status, int32_t size) {
  // A null or too-short struct returns 0 without an error.
  if (status == nullptr || size < static_cast<int32_t>(kFirstDiscoveryStatusSize)) return 0;
  return OnRig<int32_t>([&](Rig&, const Global& global) {
    const kepdmx33::DiscoveryStats stats = DiscoveryOf(global);
    kdx33_DiscoveryStatus filled{};
    filled.announcing = stats.announcing ? 1 : 0;
    filled.listening = stats.listening ? 1 : 0;
    filled.packetsSent = stats.packetsSent;
    filled.packetsReceived = stats.packetsReceived;
    filled.sources = Saturate(stats.sources.size());
    std::memcpy(status, &filled, std::min(static_cast<std::size_t>(size), sizeof filled));
    return 1;
  });
}

int32_t kdx33_DiscoveredSources(kdx33_DiscoveredSource* sources, int32_t capacity, int32_t size) {
  // -1 when size is below the first version. Records are written size bytes apart, so a host with
  // a longer struct gets each record at its own stride.
  if (size < static_cast<int32_t>(kFirstDiscoveredSourceSize)) return -1;
  return OnRig<int32_t>([&](Rig&, const Global& global) {
    const auto now = kClock.Now();
    const kepdmx33::DiscoveryStats stats = DiscoveryOf(global);
    // With a null buffer or a capacity below 1 nothing is written, but the count is still
    // returned.
    const std::size_t max =
        sources == nullptr || capacity < 1 ? 0 : static_cast<std::size_t>(capacity);
    auto* out = reinterpret_cast<unsigned char*>(sources);
    for (std::size_t i = 0; i < std::min(max, stats.sources.size()); ++i) {
      const kepdmx33::DiscoveredSource& from = stats.sources[i];
      kdx33_DiscoveredSource filled{};
      CopyText(filled.name, from.name);
      CopyText(filled.cid, kepdmx33::FormatUuid(from.cid));
      CopyText(filled.address, kepdmx33::FormatEndpoint(from.from));
      filled.ours = from.ours ? 1 : 0;
      filled.complete = from.complete ? 1 : 0;
      filled.universeCount = Saturate(from.universes.size());
      filled.heardAgoMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - from.lastHeard).count();
      std::memcpy(out + i * static_cast<std::size_t>(size), &filled,
                  std::min(static_cast<std::size_t>(size), sizeof filled));
    }
    // The count of all sources, possibly more than were written, so a host can grow its buffer and
    // call again.
    return Saturate(stats.sources.size());
  });
}

int32_t kdx33_DiscoveredUniverses(const char* cid, const char* address, uint16_t* universes,
                                  int32_t capacity) {
  // A null cid returns 0, the same as a source that is not found.
  if (cid == nullptr) return 0;
  return OnRig<int32_t>([&](Rig&, const Global& global) {
    const kepdmx33::DiscoveryStats stats = DiscoveryOf(global);
    // cid must equal the formatted UUID text exactly. A null address matches any endpoint, and the
    // first matching source wins.
    const auto found = std::ranges::find_if(stats.sources, [&](const auto& source) {
      return kepdmx33::FormatUuid(source.cid) == cid &&
             (address == nullptr || kepdmx33::FormatEndpoint(source.from) == address);
    });
    if (found == stats.sources.end()) return 0;
    if (universes != nullptr && capacity > 0) {
      const std::size_t count =
          std::min(found->universes.size(), static_cast<std::size_t>(capacity));
      std::copy_n(found->universes.begin(), count, universes);
    }
    // The source's full universe count, even when capacity held fewer.
    return Saturate(found->universes.size());
  });
}

// The tick's packets wait in the network bridge; without one (no network
// entries) there is nothing to hold.
void kdx33_TickBegin(void) {
  // Nothing is returned to C: a missing rig or a failure shows only through kdx33_TakeError.
  OnRig<int32_t>([](Rig&, const Global& global) {
    if (global.network) global.network->BeginTick();
    return 0;
  });
}

void kdx33_TickEnd(void) {
  OnRig<int32_t>([](Rig&, const Global& global) {
    if (global.network) global.network->EndTick();
    return 0;
  });
}

}  // extern "C"
