// Automatic initialisation on rigs of virtual cards: discovery, one
// initialisation per universe, the dual-card count, the version caption and the
// timed close.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "card/latest_frame_sink.h"
#include "init/rig_run.h"
#include "init/scripted_cards.h"
#include "refresh/refresh_engine.h"

namespace kepdmx::test {
namespace {

using kepdmx33::CardModel;

const std::vector<kepdmx33::CardConfig> kDefaultRig{{256, CardModel::kD2}, {288, CardModel::kA12}};

struct RigCase {
  const char* name;
  std::vector<kepdmx33::CardConfig> rig;
  std::vector<std::int16_t> addresses;
  std::vector<std::uint8_t> types;
  std::string text;
};

std::string Lines(const std::vector<std::pair<std::string, int>>& cards) {
  std::string out;
  for (std::size_t u = 0; u < cards.size(); ++u) {
    out += " " + std::to_string(u) + std::string(20, ' ') + cards[u].first +
           "MHz    Adr.:  " + std::to_string(cards[u].second) + "      OK\r\n";
  }
  return out;
}

class AutoinitRigTest : public ::testing::TestWithParam<RigCase> {};

TEST_P(AutoinitRigTest, InitialisesEveryUniverseAndShowsTheResult) {
  const RigCase& c = GetParam();
  RigRun run(c.rig);
  run.dmx.Autoinit();

  const int n = static_cast<int>(c.addresses.size());
  EXPECT_EQ(run.dmx.UniversesAvailable(), n);
  EXPECT_EQ(run.Addresses(n), c.addresses);
  for (int u = 0; u < n; ++u) {
    EXPECT_EQ(run.module().cardState.CardType[u].load(), c.types[u]) << u;
    EXPECT_EQ(run.module().settings.ParamsDirty[u].load(), 1) << u;
  }
  EXPECT_TRUE(run.host.msgBoxes.empty());
  EXPECT_EQ(run.host.beeps, 0);
  // Every card ends running its own firmware.
  for (const auto& card : run.rig.cards()) EXPECT_TRUE(card->InRunLoop()) << card->address();

  // One window for the whole run, captioned only after the last line, closed
  // three seconds later.
  ASSERT_EQ(run.host.windows.windows.size(), 1u);
  FakeWindow& w = run.Window();
  EXPECT_EQ(w.texts["txtInfo"], c.text);
  EXPECT_EQ(w.caption, "Tandeko Steuerelement Version 0.15.7");
  EXPECT_TRUE(w.enabled["cmdOK"]);
  EXPECT_EQ(w.focus, "cmdOK");
  EXPECT_FALSE(w.loaded);
  EXPECT_FALSE(run.module().frmInfo.IsLoaded());
  std::vector<std::string> windowLog;
  for (const auto& e : run.host.log) {
    if (e.rfind("window:", 0) == 0) windowLog.push_back(e);
  }
  std::vector<std::string> expected{"window:load"};
  expected.insert(expected.end(), n + 1, "window:show");
  expected.push_back("window:caption:Tandeko Steuerelement Version 0.15.7");
  expected.push_back("window:unload");
  EXPECT_EQ(windowLog, expected);
  EXPECT_GE(run.host.now, run.module().frmInfo.CloseStartTime + 3);
  EXPECT_EQ(run.host.pointers.back(), kPointerDefault);
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, AutoinitRigTest,
    ::testing::Values(
        RigCase{"DualThenSingle",
                kDefaultRig,
                {256, 256, 288},
                {5, 5, 128},
                " 0                    KEP 7310D2/ 16MHz    Adr.:  256      OK\r\n"
                " 1                    KEP 7310D2/ 16MHz    Adr.:  256      OK\r\n"
                " 2                    KEP 7310A / 12MHz    Adr.:  288      OK\r\n"},
        RigCase{"SingleThenDual",
                {{256, CardModel::kA12}, {288, CardModel::kD2}},
                {256, 288, 288},
                {128, 5, 5},
                Lines({{"KEP 7310A / 12", 256}, {"KEP 7310D2/ 16", 288}, {"KEP 7310D2/ 16", 288}})},
        RigCase{"TwoSingles",
                {{256, CardModel::kA12}, {320, CardModel::kA16}},
                {256, 320},
                {128, 1},
                Lines({{"KEP 7310A / 12", 256}, {"KEP 7310A / 16", 320}})},
        RigCase{"FourDuals",
                {{256, CardModel::kD2},
                 {288, CardModel::kD2},
                 {320, CardModel::kD2},
                 {352, CardModel::kD2}},
                {256, 256, 288, 288, 320, 320, 352, 352},
                {5, 5, 5, 5, 5, 5, 5, 5},
                Lines({{"KEP 7310D2/ 16", 256},
                       {"KEP 7310D2/ 16", 256},
                       {"KEP 7310D2/ 16", 288},
                       {"KEP 7310D2/ 16", 288},
                       {"KEP 7310D2/ 16", 320},
                       {"KEP 7310D2/ 16", 320},
                       {"KEP 7310D2/ 16", 352},
                       {"KEP 7310D2/ 16", 352}})}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoCardCase {
  const char* name;
  std::vector<kepdmx33::CardConfig> rig;
  bool driverMissing;
  LibraryVersion version;
  std::vector<std::string> log;
  std::string title;
};

class AutoinitNoCardTest : public ::testing::TestWithParam<NoCardCase> {};

TEST_P(AutoinitNoCardTest, SaysSoInABoxTitledWithTheVersion) {
  const NoCardCase& c = GetParam();
  RigRun run(c.rig);
  if (c.driverMissing) run.rig.FailCall(1, 53);
  run.host.version = c.version;
  run.dmx.Autoinit();

  EXPECT_EQ(run.host.log, c.log);
  ASSERT_FALSE(run.host.msgBoxes.empty());
  EXPECT_EQ(run.host.msgBoxes.back().title, c.title);
  EXPECT_EQ(run.host.msgBoxes.back().buttons, kMsgBoxOkOnly);
  if (run.host.msgBoxes.size() > 1) {
    EXPECT_FALSE(run.host.msgBoxes.front().title);
  }
  EXPECT_TRUE(run.host.windows.windows.empty());
}

INSTANTIATE_TEST_SUITE_P(
    NoCard, AutoinitNoCardTest,
    ::testing::Values(
        // The driver reports no card: discovery's box comes first.
        NoCardCase{"DriverReportsNone",
                   {},
                   false,
                   {0, 15, 7},
                   {"beep", "msgbox:Keine Karte gefunden!", "msgbox:Keine Karte gefunden!"},
                   "KEPDMX V0.15.7"},
        // A card the driver knows, at an address no probe reaches.
        NoCardCase{"NoAddressAnswers",
                   {{384, CardModel::kA12}},
                   false,
                   {2, 0, 11},
                   {"msgbox:Keine Karte gefunden!"},
                   "KEPDMX V2.0.11"},
        NoCardCase{"DriverMissing",
                   kDefaultRig,
                   true,
                   {0, 15, 7},
                   {"msgbox:kepdmx33.dll not found. Please copy this dll into the windows system "
                    "directory.",
                    "msgbox:Keine Karte gefunden!"},
                   "KEPDMX V0.15.7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoinitTest, OkDuringTheTimedCloseClosesAtOnceYetAutoinitWaitsTheThreeSeconds) {
  RigRun run({{256, CardModel::kA12}});
  FrmInfo& info = run.module().frmInfo;
  double clickedAt = 0;
  std::function<void()> poll = [&] {
    if (info.CloseStartTime > 0 && run.host.now >= info.CloseStartTime + 1) {
      clickedAt = run.host.now;
      run.Window().sink->OnClick("cmdOK");
      EXPECT_FALSE(run.Window().loaded);
    } else {
      run.host.ScheduleAfterPumps(1, poll);
    }
  };
  run.host.ScheduleAfterPumps(1, poll);
  run.dmx.Autoinit();

  ASSERT_GT(clickedAt, 0);
  EXPECT_LT(clickedAt, info.CloseStartTime + 3);
  EXPECT_GE(run.host.now, info.CloseStartTime + 3);
  EXPECT_EQ(std::count(run.host.log.begin(), run.host.log.end(), "window:unload"), 1);
}

TEST(AutoinitTest, EqualEntriesLeftByAnEarlierDiscoveryAreNotCounted) {
  // Two dual cards were found before; now only the one at 288 answers.
  RigRun run({{288, CardModel::kD2}});
  const std::int16_t before[] = {256, 256, 288, 288};
  for (int u = 0; u < 4; ++u) run.module().cards.CardAddress[u] = before[u];
  run.dmx.Autoinit();
  EXPECT_EQ(run.dmx.UniversesAvailable(), 2);
  EXPECT_EQ(run.Addresses(2), (std::vector<std::int16_t>{288, 288}));
}

// The table stands rearranged halfway through a second Autoinit: discovery has
// put the 12 MHz card at 288 back into universe 1, where the dual card's type is
// still recorded. A level sent to universe 1 then, with the refresh ticking,
// must end on the dual card's second universe and nowhere else.
TEST(AutoinitTest, ALevelSentWhileTheTableIsRearrangedReachesOnlyItsOwnCard) {
  RigRun run(kDefaultRig);
  auto frames = std::make_shared<kepdmx33::LatestFrameSink>();
  run.rig.AddSinkToAll(frames);
  run.dmx.Autoinit();
  run.host.pumpStep = 0.02;  // fewer pumps, each with a tick
  bool ticking = true;
  bool sent = false;
  std::function<void()> tickAndSend = [&] {
    if (!ticking) return;
    TimerTick(run.runtime);
    if (!sent) {
      sent = true;
      run.dmx.Send(1, 7, 99);
    }
    run.host.ScheduleAfterPumps(1, tickAndSend);
  };
  run.host.ScheduleAfterPumps(1, tickAndSend);
  run.dmx.Autoinit();
  ticking = false;
  TimerTick(run.runtime);
  TimerTick(run.runtime);

  ASSERT_TRUE(sent);
  EXPECT_EQ(run.Addresses(3), (std::vector<std::int16_t>{256, 256, 288}));
  EXPECT_EQ(run.rig.Card(256)->Read(card::kOutputSecond + 7), 99);
  EXPECT_EQ(run.rig.Card(288)->Read(card::kOutput + 7), 0);
  const auto single = frames->last(288, 0);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->slots[7], 0);
  const auto dual = frames->last(256, 1);
  ASSERT_TRUE(dual.has_value());
  EXPECT_EQ(dual->slots[7], 99);
  // The universe stood in flux while its type belonged to another address.
  const TickStatistics stats = run.runtime.tickStatistics();
  EXPECT_GT(stats.universesInFlux, 0u);
  EXPECT_EQ(stats.errors, 0u);
}

// A card at 288 reported dual at the first Autoinit and single at the next: the
// entry the first one left above it is no second universe.
TEST_F(InitTest, AnEntryLeftByAnEarlierDualCardCountsNoUniverse) {
  driver.AddCard(256, {card::kTypeA12});
  driver.AddCard(288, {card::kTypeD2, card::kTypeD2, card::kTypeD2, card::kTypeD2, card::kTypeA12});
  dmx.Autoinit();
  ASSERT_EQ(dmx.UniversesAvailable(), 3);
  ASSERT_EQ(Addresses(3), (std::vector<std::int16_t>{256, 288, 288}));
  dmx.Autoinit();
  EXPECT_EQ(dmx.DeviceName(1), "KEP 7310A / 12");
  EXPECT_EQ(dmx.UniversesAvailable(), 2);
  EXPECT_EQ(Addresses(2), (std::vector<std::int16_t>{256, 288}));
}

// A driver failure at every call of an Autoinit on the default rig: each run
// reports it in a message box, returns, and leaves the window closed. The calls
// are dealt to a few shards by their number, each run as a test of its own.
constexpr int kSweepShards = 4;

class AutoinitSweep : public ::testing::TestWithParam<int> {};

TEST_P(AutoinitSweep, ADriverFailureAtAnyCallIsReportedAndAutoinitReturns) {
  const int shard = GetParam();
  std::uint64_t total = 0;
  {
    RigRun clean(kDefaultRig);
    clean.rig.CountCalls();  // as FailCall does below
    clean.dmx.Autoinit();
    ASSERT_TRUE(clean.host.msgBoxes.empty());
    total = clean.rig.callCount();
  }
  const std::string transfer =
      "Fehler beim \xC3\x9C"
      "bertragen vom Betriebssystem";
  const std::string init = "Fehler beim Initialisieren von Universe.: ";
  const std::string missing =
      "kepdmx33.dll not found. Please copy this dll into the windows system directory.";
  const std::string search = "Error while searching for Cards.";
  std::set<std::string> seen;
  for (std::uint64_t k = 1 + shard; k <= total; k += kSweepShards) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    RigRun run(kDefaultRig);
    run.host.pumpStep = 0.02;  // fewer pumps per wait; the waits are not under test here
    run.rig.FailCall(k, 53);
    ASSERT_NO_THROW(run.dmx.Autoinit());

    const auto& boxes = run.host.msgBoxes;
    ASSERT_GE(boxes.size(), 1u);
    ASSERT_LE(boxes.size(), 2u);
    const std::string& first = boxes[0].prompt;
    std::string kind;
    if (first == missing) kind = "missing";
    if (first == search) kind = "search";
    if (first.rfind(transfer, 0) == 0) kind = "transfer";
    if (first.rfind(init, 0) == 0) {
      kind = "init";
      EXPECT_EQ(boxes[0].title, "PelorinaDMX_Steuerelement");
    }
    ASSERT_FALSE(kind.empty()) << first;
    seen.insert(kind);
    if (boxes.size() == 2) {
      // Discovery failed before any card was recorded.
      EXPECT_TRUE(kind == "missing" || kind == "search");
      EXPECT_EQ(boxes[1].prompt, "Keine Karte gefunden!");
      EXPECT_EQ(boxes[1].title, "KEPDMX V0.15.7");
      EXPECT_EQ(run.module().cards.UniverseCount.load(), 0);
    } else {
      EXPECT_FALSE(run.module().frmInfo.IsLoaded());
      ASSERT_NE(run.host.windows.last(), nullptr);
      EXPECT_EQ(run.host.windows.last()->caption, "Tandeko Steuerelement Version 0.15.7");
    }
    if (!run.host.pointers.empty()) {
      EXPECT_EQ(run.host.pointers.back(), kPointerDefault);
    }
  }
  std::set<std::string> expected{"search", "transfer", "init"};
  if (shard == 0) expected.insert("missing");  // only the first call finds no driver
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Shards, AutoinitSweep, ::testing::Range(0, kSweepShards));

}  // namespace
}  // namespace kepdmx::test
