// Card initialisation: identification, the dual-universe rearrangement, the
// status line, the failure path and DeviceName.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "init/rig_run.h"
#include "init/scripted_cards.h"
#include "kepdmx/error.h"
#include "refresh/refresh_engine.h"

namespace kepdmx::test {
namespace {

// Title expected on InitCard's own failure box; the loader's transfer failures carry no title.
const std::string kFailureTitle = "PelorinaDMX_Steuerelement";

// Builds one status line as InitCard writes it, for example Line(0, name, 256, true) gives " 0",
// 20 spaces, name, "MHz    Adr.:  256      OK" and CRLF; a failed load drops "MHz" and ends in "NO
// OS".
std::string Line(int u, const std::string& name, int address, bool loaded) {
  return " " + std::to_string(u) + std::string(20, ' ') + name +
         (loaded ? "MHz    Adr.: " : "    Adr.: ") + " " + std::to_string(address) +
         (loaded ? "      OK" : "      NO OS") + "\r\n";
}

// reports are the successive types the scripted card returns, transfers the byte count of each
// image load in order, and startsAndStops the start, halt and reset calls in order.
struct IdentifyCase {
  const char* name;
  std::vector<std::int16_t> reports;
  std::vector<int> transfers;
  std::uint8_t type;
  std::vector<std::string> startsAndStops;
  const char* line;
};

class IdentifyTest : public InitTest, public ::testing::WithParamInterface<IdentifyCase> {};

// Judging by the cases, InitCard loads the 382-byte identification image, starts and halts the
// card, reads the reported type, loads that type's image and starts the card.
TEST_P(IdentifyTest, LoadsTheImageOfTheReportedType) {
  const IdentifyCase& c = GetParam();
  driver.AddCard(256, c.reports);
  Discovered({256});
  dmx.InitCard(0);

  const auto calls = driver.calls();
  EXPECT_EQ(Transfers(calls), c.transfers);
  EXPECT_EQ(StartsAndStops(calls), c.startsAndStops);
  EXPECT_EQ(module().cardState.CardType[0].load(), c.type);
  EXPECT_EQ(InfoText(), c.line);
  EXPECT_TRUE(Window().shown);
  // A successful initialisation marks the universe's parameter block dirty, shows the window and
  // leaves the count at 1.
  EXPECT_EQ(module().settings.ParamsDirty[0].load(), 1);
  EXPECT_EQ(module().cards.UniverseCount.load(), 1);
  EXPECT_EQ(host.beeps, 0);
  EXPECT_TRUE(host.msgBoxes.empty());
  // The pointer shows the hourglass during the work and the default pointer at the end.
  EXPECT_EQ(host.pointers.front(), kPointerHourglass);
  EXPECT_EQ(host.pointers.back(), kPointerDefault);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, IdentifyTest,
    ::testing::Values(
        IdentifyCase{"A12",
                     {128},
                     {382, 382},
                     128,
                     {"vbDMXStop", "vbDMXStart", "vbDMXStop", "vbDMXStop", "vbDMXStart"},
                     " 0                    KEP 7310A / 12MHz    Adr.:  256      OK\r\n"},
        IdentifyCase{"A16",
                     {1},
                     {382, 530},
                     1,
                     {"vbDMXStop", "vbDMXStart", "vbDMXStop", "vbDMXStop", "vbDMXStart"},
                     " 0                    KEP 7310A / 16MHz    Adr.:  256      OK\r\n"},
        IdentifyCase{"D2",
                     {5},
                     {382, 1010},
                     5,
                     {"vbDMXStop", "vbDMXStart", "vbDMXStop", "vbDMXReset", "vbDMXResOff"},
                     " 0                    KEP 7310D2/ 16MHz    Adr.:  256      OK\r\n"},
        // Unrecognised twice: the dual image twice in a row, the second pass
        // runs it, and the raw report becomes the type.
        IdentifyCase{"SevenTwice",
                     {7, 7},
                     {382, 1010, 1010},
                     7,
                     {"vbDMXStop", "vbDMXStart", "vbDMXStop", "vbDMXReset", "vbDMXReset",
                      "vbDMXResOff", "vbDMXReset", "vbDMXStart"},
                     " 0                    Unknown         MHz    Adr.:  256      OK\r\n"},
        IdentifyCase{"RecognisedOnTheSecondPass",
                     {7, 1},
                     {382, 1010, 1010, 530},
                     1,
                     {"vbDMXStop", "vbDMXStart", "vbDMXStop", "vbDMXReset", "vbDMXReset",
                      "vbDMXResOff", "vbDMXReset", "vbDMXStop", "vbDMXStart"},
                     " 0                    KEP 7310A / 16MHz    Adr.:  256      OK\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a virtual card: the report of the identification image is 7, and the dual
// image loaded for the second pass is foreign to the card, which then reports
// nothing new.
TEST(InitCardRigTest, ACardReportingSevenTwiceKeepsThatTypeAndIsStarted) {
  RigRun run({{256, kepdmx33::CardModel::kA12}});
  kepdmx33::VirtualCard& card = *run.rig.Card(256);
  // The virtual card answers every type query with 7.
  card.BadTypeReport(7, kepdmx33::FaultRepeat::kAlways);
  run.module().cards.CardAddress[0].store(256);
  run.module().cards.UniverseCount.store(1);
  // The call count checked below starts from here.
  run.rig.CountCalls();
  run.dmx.InitCard(0);

  EXPECT_EQ(run.module().cardState.CardType[0].load(), 7);
  EXPECT_EQ(run.dmx.DeviceName(0), "Unknown         ");
  EXPECT_EQ(run.Window().texts["txtInfo"],
            " 0                    Unknown         MHz    Adr.:  256      OK\r\n");
  // Identification (1 + 764 + 3), the dual image twice (2 x 2021), the second
  // pass's start, stop and read (3), the final start.
  EXPECT_EQ(run.rig.callCount(), 768u + 2 * 2021u + 3u + 1u);
  EXPECT_EQ(card.state(), kepdmx33::ProcessorState::kRunning);
  EXPECT_FALSE(card.InRunLoop());
  EXPECT_TRUE(run.host.msgBoxes.empty());
}

TEST_F(InitTest, AnEntryWithoutCardOnlyShowsTheWindowAndMarksTheBlock) {
  // Both 0 and 255 count as no card: there are no driver calls and no status line, but the window
  // is still shown and the block marked dirty.
  for (const std::int16_t address : {0, 255}) {
    module().cards.CardAddress[3].store(address);
    module().settings.ParamsDirty[3].store(0);
    dmx.InitCard(3);
    EXPECT_TRUE(driver.calls().empty());
    EXPECT_EQ(InfoText(), "");
    EXPECT_TRUE(Window().shown);
    EXPECT_EQ(module().settings.ParamsDirty[3].load(), 1);
  }
  EXPECT_EQ(host.beeps, 0);
  EXPECT_TRUE(host.msgBoxes.empty());
  EXPECT_EQ(host.pointers.front(), kPointerHourglass);
  EXPECT_EQ(host.pointers.back(), kPointerDefault);
}

// before is the address table, universeCount the count in use, u the universe whose card reports
// D2, and after the expected table.
struct DualCase {
  const char* name;
  std::vector<std::int16_t> before;
  int universeCount;
  std::uint8_t u;
  std::vector<std::int16_t> after;
};

class DualRuleTest : public InitTest, public ::testing::WithParamInterface<DualCase> {};

// Traced over the cases: the D2 address goes into entry u+1 and the entries from u+1 up to the
// count move up one, overwriting the entry at the count, unless entry u-1 already holds it; for
// FourCards, 288, 320 and 352 move to entries 2 to 4 and replace 111, while 222 stays.
TEST_P(DualRuleTest, GivesTheDualCardTwoUniverses) {
  const DualCase& c = GetParam();
  for (std::size_t j = 0; j < c.before.size(); ++j) {
    module().cards.CardAddress[j].store(c.before[j]);
  }
  module().cards.UniverseCount.store(static_cast<std::uint8_t>(c.universeCount));
  driver.AddCard(c.before[c.u], {5});
  dmx.InitCard(c.u);

  EXPECT_EQ(Addresses(static_cast<int>(c.after.size())), c.after);
  // The rearrangement never changes UniverseCount.
  EXPECT_EQ(module().cards.UniverseCount.load(), c.universeCount);
  EXPECT_EQ(module().cardState.CardType[c.u].load(), card::kTypeD2);
  EXPECT_EQ(Transfers(driver.calls()), (std::vector<int>{382, 1010}));
  EXPECT_EQ(InfoText(), Line(c.u, "KEP 7310D2/ 16", c.before[c.u], true));
  EXPECT_TRUE(host.msgBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rule, DualRuleTest,
    ::testing::Values(
        DualCase{"First", {256, 288, 0}, 2, 0, {256, 256, 288, 0}},
        // The first entry past the universes in use is overwritten, later ones stay.
        DualCase{"FourCards", {256, 288, 320, 352, 111, 222}, 4, 0, {256, 256, 288, 320, 352, 222}},
        DualCase{"Second", {256, 288, 0}, 2, 1, {256, 288, 288, 0}},
        DualCase{"AlreadySecondUniverse", {256, 256, 288, 0}, 3, 1, {256, 256, 288, 0}},
        // Only the entry before u counts: the address ends up three times.
        DualCase{"RepeatedOnFirst", {256, 256, 288, 0}, 3, 0, {256, 256, 256, 288}},
        DualCase{"CountAtOrBelowU", {288, 0, 256, 7, 9}, 1, 2, {288, 0, 256, 256, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

// At entries 14 and 15 both cards are initialised as D2, yet no entry of the table moves.
TEST_F(InitTest, DualCardsAtUniverses14And15KeepTheTable) {
  const std::vector<std::int16_t> top{352, 320, 288, 256};  // entries 12..15
  for (std::size_t j = 0; j < top.size(); ++j) module().cards.CardAddress[12 + j].store(top[j]);
  module().cards.UniverseCount.store(2);
  driver.AddCard(288, {5});
  driver.AddCard(256, {5});
  dmx.InitCard(14);
  dmx.InitCard(15);
  const auto after = Addresses(16);
  EXPECT_EQ(std::vector<std::int16_t>(after.begin() + 12, after.end()), top);
  EXPECT_EQ(module().cardState.CardType[14].load(), card::kTypeD2);
  EXPECT_EQ(module().cardState.CardType[15].load(), card::kTypeD2);
  EXPECT_EQ(Transfers(driver.calls()), (std::vector<int>{382, 1010, 382, 1010}));
}

// reports are the successive types returned, failingCall the driver call made to fail,
// universeCount the count before the call, and message the expected prompt.
struct FailureCase {
  const char* name;
  std::vector<std::int16_t> reports;
  int failingCall;  // 0: none
  int universeCount;
  const char* message;
};

class InitFailureTest : public InitTest, public ::testing::WithParamInterface<FailureCase> {};

// On failure InitCard shows one titled box, beeps, restores the pointer, leaves the table and the
// dirty flag unchanged and opens no window.
TEST_P(InitFailureTest, ReportsInAMessageBoxAndReturns) {
  const FailureCase& c = GetParam();
  driver.AddCard(256, c.reports);
  Discovered({256});
  module().cards.UniverseCount.store(static_cast<std::uint8_t>(c.universeCount));
  if (c.failingCall > 0) driver.failAt = {c.failingCall, 53};
  const auto addressesBefore = Addresses(16);
  dmx.InitCard(0);

  ASSERT_EQ(host.msgBoxes.size(), 1u);
  EXPECT_EQ(host.msgBoxes[0].prompt, c.message);
  EXPECT_EQ(host.msgBoxes[0].buttons, kMsgBoxOkOnly);
  EXPECT_EQ(host.msgBoxes[0].title, kFailureTitle);
  EXPECT_EQ(host.beeps, 1);
  EXPECT_EQ(host.log.back(), "pointer:0");
  // Log order: the beep, then the box, then the pointer reset.
  EXPECT_EQ(host.log[host.log.size() - 3], "beep");
  EXPECT_EQ(Addresses(16), addressesBefore);
  EXPECT_EQ(module().settings.ParamsDirty[0].load(), 0);
  EXPECT_EQ(host.windows.windows.size(), 0u);  // no status line, no window
}

// Calls of the identification pass on an A12 card: 1 stop, 382 writes and reads,
// start (766), stop (767), the type read (768).
INSTANTIATE_TEST_SUITE_P(
    Failures, InitFailureTest,
    ::testing::Values(
        FailureCase{"Start",
                    {128},
                    766,
                    1,
                    "Fehler beim Initialisieren von Universe.:  0 vom Typ: KEP 7310A / 12 Karte !"},
        FailureCase{"TypeRead",
                    {128},
                    768,
                    1,
                    "Fehler beim Initialisieren von Universe.:  0 vom Typ: KEP 7310A / 12 Karte !"},
        // A report outside a byte overflows when the second pass stores it.
        FailureCase{"ReportAboveAByte",
                    {300, 300},
                    0,
                    1,
                    "Fehler beim Initialisieren von Universe.:  0 vom Typ: KEP 7310D2/ 16 Karte !"},
        // A rearrangement would write entry 15: nothing moves.
        FailureCase{
            "RearrangementReachesEntry15",
            {5},
            0,
            15,
            "Fehler beim Initialisieren von Universe.:  0 vom Typ: KEP 7310D2/ 16 Karte !"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitTest, AFailedFinalTransferGivesANoOsLineAfterABeep) {
  driver.AddCard(256, {128});
  Discovered({256});
  // 768 calls identify; the final transfer starts with its stop (769) and the
  // write of byte 0 (770); call 800 writes byte 15.
  driver.failAt = {800, 53};
  dmx.InitCard(0);

  ASSERT_EQ(host.msgBoxes.size(), 1u);
  EXPECT_EQ(host.msgBoxes[0].prompt,
            "Fehler beim \xC3\x9C"
            "bertragen vom Betriebssystem f\xC3\xBCr Universe 0 am 15Byte");
  EXPECT_EQ(host.beeps, 1);
  EXPECT_EQ(InfoText(), Line(0, "KEP 7310A / 12", 256, false));
  // A failed final transfer drops "MHz" and writes "NO OS", yet the card is still started and the
  // block marked dirty.
  EXPECT_EQ(InfoText(), " 0                    KEP 7310A / 12    Adr.:  256      NO OS\r\n");
  // The transfer's message, then the beep, then the line and the restart.
  const auto msg = std::find(host.log.begin(), host.log.end(), "msgbox:" + host.msgBoxes[0].prompt);
  ASSERT_NE(msg, host.log.end());
  EXPECT_EQ(*(msg + 1), "beep");
  EXPECT_EQ(StartsAndStops(driver.calls()).back(), "vbDMXStart");
  EXPECT_EQ(module().settings.ParamsDirty[0].load(), 1);
}

// Universe 16 lies past the 16-entry table: InitCard beeps and raises error 9 before any driver
// call, yet still restores the pointer.
TEST_F(InitTest, AUniverseAboveTheTableBeepsAndRaisesError9) {
  try {
    dmx.InitCard(16);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 9);
  }
  EXPECT_EQ(host.beeps, 1);
  EXPECT_TRUE(host.msgBoxes.empty());
  EXPECT_TRUE(driver.calls().empty());
  EXPECT_EQ(host.pointers, (std::vector<int>{kPointerHourglass, kPointerDefault}));
}

TEST_F(InitTest, DeviceNameNamesTheCardType) {
  // Types 128, 1 and 5 have names; any other type, 0 included, gives the padded unknown name.
  const std::vector<std::pair<std::uint8_t, std::string>> cases{{128, "KEP 7310A / 12"},
                                                                {1, "KEP 7310A / 16"},
                                                                {5, "KEP 7310D2/ 16"},
                                                                {0, "Unknown         "},
                                                                {7, "Unknown         "}};
  for (const auto& [type, name] : cases) {
    module().cardState.CardType[15].store(type);
    EXPECT_EQ(dmx.DeviceName(15), name);
  }
  module().cardState.CardType[0].store(5);
  // Without an argument DeviceName names universe 0.
  EXPECT_EQ(dmx.DeviceName(), "KEP 7310D2/ 16");
  try {
    dmx.DeviceName(16);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 9);
  }
}

// Lines from successive InitCard calls append to one window's text; once the close box unloads the
// window, the next call opens a new window whose text starts over.
TEST_F(InitTest, LinesAccumulateUntilTheWindowIsClosed) {
  driver.AddCard(256, {128});
  driver.AddCard(288, {1});
  Discovered({256, 288});
  dmx.InitCard(0);
  dmx.InitCard(1);
  EXPECT_EQ(InfoText(),
            Line(0, "KEP 7310A / 12", 256, true) + Line(1, "KEP 7310A / 16", 288, true));
  EXPECT_EQ(host.windows.windows.size(), 1u);
  // Still the design caption, OK disabled: only the close box ends it.
  EXPECT_EQ(Window().caption, "Tandeko Steuerelement");
  EXPECT_FALSE(Window().enabled["cmdOK"]);

  Window().sink->OnCloseBox();
  EXPECT_FALSE(Window().loaded);
  dmx.InitCard(1);
  EXPECT_EQ(host.windows.windows.size(), 2u);
  EXPECT_EQ(InfoText(), Line(1, "KEP 7310A / 16", 288, true));
}

// Host events pumped during the loader's waits may call into the control, and what they change
// must outlast the initialisation.
TEST_F(InitTest, CallsDuringTheWaitWorkAndKeepTheirEffect) {
  dmx.UserControl_Initialize();
  dmx.UserControl_InitProperties();
  dmx.Softrepeat(kFalse);  // direct mode: Send also writes to the card at once
  driver.AddCard(256, {128});
  Discovered({256});
  module().cardState.CardType[0].store(card::kTypeA12);
  module().settings.ParamsDirty[0].store(0);
  bool ran = false;
  // The callback fires on the fifth pump, inside one of InitCard's waits.
  host.ScheduleAfterPumps(5, [&] {
    dmx.Send(0, 10, 200);
    dmx.Startbyte(7);
    ran = true;
  });
  dmx.InitCard(0);

  ASSERT_TRUE(ran);
  EXPECT_EQ(module().buffers.OutputBuffer[LevelIndex(10, 0)].load(), 200);
  // Output offset 10 lies outside every image, so the firmware transfer does not overwrite the
  // level written there.
  EXPECT_EQ(driver.at(256, card::kOutput + 10), 200);  // outside every image: kept
  EXPECT_EQ(dmx.Startbyte(), 7);
  EXPECT_EQ(module().settings.ParamsDirty[0].load(), 1);
  EXPECT_EQ(InfoText(), Line(0, "KEP 7310A / 12", 256, true));
  EXPECT_TRUE(host.msgBoxes.empty());
}

// The refresh runs on its own thread while a card is identified: it never
// touches that card between the first and the last call of the initialisation.
TEST_F(InitTest, TheRefreshLeavesTheCardAloneWhileItIsInitialised) {
  // The stored type is A12 while the card reports 5, so the status line must end up showing the
  // reported D2 name.
  driver.AddCard(256, {5});
  Discovered({256});
  module().cardState.CardType[0].store(card::kTypeA12);
  std::atomic<bool> stop{false};
  // Runs refresh ticks on a second thread until stop is set.
  std::thread ticker([&] {
    while (!stop.load()) TimerTick(runtime);
  });
  // Inside the wait, let whole ticks run before going on.
  TickDiagnostics& diag = module().tickDiagnostics;
  // On the first pump the host thread blocks until two more ticks finish, so ticks certainly run
  // while the card is being initialised.
  host.ScheduleAfterPumps(1, [&] {
    const auto seen = diag.ticks.load();
    while (diag.ticks.load() < seen + 2) std::this_thread::yield();
  });
  const auto hostThread = std::this_thread::get_id();
  dmx.InitCard(0);
  stop.store(true);
  ticker.join();

  // Those ticks must have skipped the busy card at least once.
  EXPECT_GT(diag.skippedBusyCards.load(), 0u);
  const auto calls = driver.threadedCalls();
  // first and last bound the host thread's calls; every call between them must come from the host
  // thread, so no tick call falls inside the initialisation.
  std::size_t first = calls.size(), last = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].thread != hostThread) continue;
    first = std::min(first, k);
    last = k;
  }
  ASSERT_LT(first, calls.size());
  for (std::size_t k = first; k <= last; ++k) {
    EXPECT_EQ(calls[k].thread, hostThread) << "tick call " << calls[k].fn << " at " << k;
  }
  EXPECT_EQ(InfoText(), Line(0, "KEP 7310D2/ 16", 256, true));
}

}  // namespace
}  // namespace kepdmx::test
