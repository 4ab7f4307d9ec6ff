/*
 * Turns the views of the driver, the refresh and the session into single JSON Lines objects. Each
 * public function builds an nlohmann ordered_json object with "kind" first, takes nested parts
 * from the helpers for network, discovery, refresh counters and core state, and passes the object
 * to Line for serialisation. A value that means nothing in the current state goes through OrNull,
 * so its key appears with null instead of being left out.
 */
#include "json_output.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host_error.h"
#include "session.h"
#include "universe_view.h"

namespace dmxhost {
namespace {

// Keys in the order written here, "kind" first, for people reading along.
using json = nlohmann::ordered_json;

// An indent of -1 keeps the object on one line, and ensure_ascii false writes non-ASCII text as
// UTF-8; invalid bytes become U+FFFD.
std::string Line(const json& object) {
  // Text from outside (source names from the network) may not be UTF-8:
  // replaced rather than refused.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Only picks between the two; the caller has already built value either way.
json OrNull(bool present, const json& value) {
  return present ? value : json(nullptr);
}

json NetJson(const NetView& net) {
  // "out" stays null without destinations and "in" stays null without an input protocol, so a
  // universe with neither gives {"out":null,"in":null}.
  json out = nullptr;
  if (!net.destinations.empty()) {
    out = {{"destinations", net.destinations},      {"frames_sent", net.framesSent},
           {"packets_sent", net.packetsSent},       {"send_errors", net.sendErrors},
           {"frames_replaced", net.framesReplaced}, {"stream_ends", net.streamEnds}};
  }
  json in = nullptr;
  if (!net.inputProtocol.empty()) {
    in = {{"protocol", net.inputProtocol},
          {"universe", net.inputUniverse},
          {"active_sources", net.activeSources},
          {"source_lost", net.sourceLost},
          {"source", OrNull(!net.source.empty(), net.source)},
          {"packets_received", net.packetsReceived},
          {"packets_dropped", net.packetsDropped},
          {"packets_malformed", net.packetsMalformed},
          {"sources_lost", net.sourcesLost},
          {"merging", net.merging},
          {"merge_mode", OrNull(!net.mergeMode.empty(), net.mergeMode)},
          {"slot_priorities", net.slotPriorities}};
  }
  // Synchronization, where there is some.
  if (net.syncUniverse && out.is_object()) {
    // A sync universe of 0 means none; the sync keys are then left out, not set to null, and they
    // are also left out when that side is null.
    out["sync_universe"] = net.syncUniverse;
    out["sync_packets_sent"] = net.syncPacketsSent;
  }
  // The same rule applies on the input side, keyed on the input sync universe.
  if (net.inputSyncUniverse && in.is_object()) {
    in["sync_universe"] = net.inputSyncUniverse;
    in["synchronized"] = net.inputSynchronized;
    in["sync_held"] = net.inputSyncHeld;
    in["sync_fallbacks"] = net.inputSyncFallbacks;
  }
  // Both keys are always present.
  return {{"out", out}, {"in", in}};
}

// null from a library without universe discovery.
json DiscoveryJson(const std::optional<DiscoveryView>& discovery) {
  // When discovery is present but no source has been heard, "sources" is an empty array, not null.
  if (!discovery) return nullptr;
  json sources = json::array();
  for (const DiscoveredSourceView& source : discovery->sources) {
    sources.push_back({{"type", "source"},
                       {"name", source.name},
                       {"cid", source.cid},
                       {"address", source.address},
                       {"this_library", source.ours},
                       {"complete", source.complete},
                       {"universes", source.universes},
                       {"heard_ago_ms", source.heardAgoMs}});
  }
  return {{"announcing", discovery->announcing},
          {"listening", discovery->listening},
          {"packets_sent", discovery->packetsSent},
          {"packets_received", discovery->packetsReceived},
          {"sources", sources}};
}

json TickStatisticsJson(const kepdmx::TickStatistics& s) {
  return {{"ticks", s.ticks},
          {"errors", s.errors},
          {"last_error", OrNull(s.errors != 0, s.lastErrorNumber)},
          {"busy_cards_skipped", s.busyCardsSkipped},
          {"universes_in_flux", s.universesInFlux}};
}

// The core's state as the card command shows it; null for a card without one.
json CoreJson(const CoreView& core) {
  // A fast core or one the driver gives no kind for yields null.
  if (core.kind != CoreView::Kind::kEmulated) return nullptr;
  json lines = json::array();
  // Expects core.lines to hold at least core.universes entries.
  for (int u = 0; u < core.universes; ++u) {
    const CoreLineView& line = core.lines[static_cast<std::size_t>(u)];
    // The figures of a line that has had no frame are null; interval_us also needs a positive
    // value.
    const bool framed = line.frames > 0;
    lines.push_back({{"universe", u},
                     {"frames", line.frames},
                     {"errors", line.errors},
                     {"slots", OrNull(framed, line.slots)},
                     {"start_code", OrNull(framed, line.startCode)},
                     {"ago_ms", OrNull(framed, line.agoMs)},
                     {"break_us", OrNull(framed, line.breakUs)},
                     {"mark_after_break_us", OrNull(framed, line.markAfterBreakUs)},
                     {"slot_us", OrNull(framed, line.slotUs)},
                     {"slot_gap_us", OrNull(framed, line.slotGapUs)},
                     {"pause_us", OrNull(framed, line.pauseUs)},
                     {"period_us", OrNull(framed, line.periodUs)},
                     {"interval_us", OrNull(framed && line.intervalUs > 0, line.intervalUs)}});
  }
  // Any activity value other than 1 or 2 is shown as executing.
  const char* activity = core.activity == 1   ? "idle"
                         : core.activity == 2 ? "powered down"
                                              : "executing";
  return {{"state", CardStateName(core.state)},
          {"activity", activity},
          {"clock_hz", core.clockHz},
          {"pc", core.pc},
          {"machine_cycles", core.machineCycles},
          {"core_ms", core.coreMs},
          {"clock_ms", core.clockMs},
          {"registers",
           {{"a", core.a},
            {"b", core.b},
            {"sp", core.sp},
            {"psw", core.psw},
            {"p1", core.p1},
            {"p3", core.p3},
            {"scon", core.scon},
            {"scon1", core.scon1},
            {"pcon", core.pcon},
            {"ie", core.ie}}},
          {"lines", lines}};
}

// Returns null for kNotTold and for any value outside the enum, and CardJson writes that as JSON
// null.
const char* BehaviourName(CoreView::Kind kind) {
  switch (kind) {
    case CoreView::Kind::kEmulated:
      return "emulated";
    case CoreView::Kind::kFast:
      return "fast";
    case CoreView::Kind::kNotTold:
      break;
  }
  return nullptr;
}

}  // namespace

std::string LevelsJson(const UniverseSample& sample, std::string_view instance,
                       std::optional<double> time) {
  const FrameView& frame = sample.frame;
  // A universe without a card never counts as transmitted, so its start_code and slot_count are
  // null.
  const bool transmitted = sample.card && frame.transmitted;
  json card = nullptr;
  if (sample.card) card = {{"address", sample.card->address}, {"universe", sample.card->universe}};
  // "frames" is null without a card, and "source_lost" is null unless the universe has network
  // input, meaning a non-empty input protocol.
  json object = {
      {"kind", "levels"},
      {"instance", instance},
      {"universe", sample.universe},
      {"direction", sample.input ? "in" : "out"},
      {"card", card},
      {"frames", OrNull(sample.card.has_value(), frame.count)},
      {"transmitted", transmitted},
      {"start_code", OrNull(transmitted, frame.startCode)},
      {"slot_count", OrNull(transmitted, frame.slotCount)},
      {"levels", sample.levels},
      {"source_lost", OrNull(sample.net && !sample.net->inputProtocol.empty(),
                             sample.net && sample.net->sourceLost)},
  };
  // Only the objects of a live view carry "time"; a one-off object has no such key.
  if (time) object["time"] = *time;
  return Line(object);
}

std::string FramesJson(DriverInspection& driver, const kepdmx::TickStatistics& stats) {
  json cards = json::array();
  const int count = driver.CardCount();
  for (int i = 0; i < count; ++i) {
    const auto card = driver.Card(i);
    // An empty slot index is skipped, so "index" values can have gaps and stay the numbers that
    // CardJson takes.
    if (!card) continue;
    json universes = json::array();
    for (int u = 0; u < card->universes; ++u) {
      const FrameView f = driver.Frame(card->address, u);
      const auto net = driver.Net(card->address, u);
      json slots = json::array();
      if (f.transmitted) {
        // Copies at most 512 slots and none for a negative count: a count of 600 shows 512, and -1
        // shows 0; without a transmitted frame "slots" is an empty array.
        const auto shown = static_cast<std::size_t>(std::clamp(f.slotCount, 0, 512));
        for (std::size_t s = 0; s < shown; ++s) slots.push_back(f.slots[s]);
      }
      universes.push_back({{"universe", u},
                           {"frames", f.count},
                           {"transmitted", f.transmitted},
                           {"start_code", OrNull(f.transmitted, f.startCode)},
                           {"slot_count", OrNull(f.transmitted, f.slotCount)},
                           {"slots", slots},
                           {"net", net ? NetJson(*net) : json(nullptr)}});
    }
    cards.push_back({{"index", i},
                     {"address", card->address},
                     {"type", CardTypeName(card->typeCode)},
                     {"type_code", card->typeCode},
                     {"state", CardStateName(card->state)},
                     {"universes", universes}});
    // An emulated card's core in brief; the card command has the rest.
    if (const CoreView core = driver.Core(card->address); core.kind == CoreView::Kind::kEmulated) {
      // Gives only pc and cycle count here; every other card gets "core": null, so the key is
      // always there.
      cards.back()["core"] = {{"pc", core.pc}, {"machine_cycles", core.machineCycles}};
    } else {
      cards.back()["core"] = nullptr;
    }
  }
  return Line({{"kind", "frames"},
               {"cards", cards},
               {"refresh", TickStatisticsJson(stats)},
               {"discovery", DiscoveryJson(driver.Discovery())}});
}

std::string CardJson(DriverInspection& driver, int index) {
  const auto card = driver.Card(index);
  // An index that frames skipped gives the same error as one out of range.
  if (!card) throw HostError("no card " + std::to_string(index));
  const CoreView core = driver.Core(card->address);
  const char* behaviour = BehaviourName(core.kind);
  return Line({{"kind", "card"},
               {"index", index},
               {"address", card->address},
               {"type", CardTypeName(card->typeCode)},
               {"type_code", card->typeCode},
               {"state", CardStateName(card->state)},
               {"behaviour", behaviour ? json(behaviour) : json(nullptr)},
               {"core", CoreJson(core)}});
}

std::string InstancesJson(Session& session) {
  Instance* current = nullptr;
  // Current throws HostError when there is no current instance; current then stays null, and every
  // "current" is false.
  try {
    current = &session.Current();
  } catch (const HostError&) {
  }
  // The mode comes from the host's options, so all instances show the same mode.
  const bool design = session.host().options().designMode;
  json instances = json::array();
  for (const auto& i : session.instances()) {
    InstanceSite& site = *i->site;
    instances.push_back({{"name", i->name},
                         {"current", i.get() == current},
                         {"mode", design ? "design" : "run"},
                         {"enabled", site.Enabled().IsNonZero()},
                         {"face", site.Face()},
                         {"width", static_cast<int>(site.Width())},
                         {"height", static_cast<int>(site.Height())},
                         {"modified", site.modified}});
  }
  // An empty form path is written as null.
  const std::string& form = session.formPath();
  return Line({{"kind", "instances"},
               {"instances", instances},
               {"form_file", OrNull(!form.empty(), form)}});
}

}  // namespace dmxhost
