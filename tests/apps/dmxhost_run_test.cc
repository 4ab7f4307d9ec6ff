// dmxhost as a user runs it: the real program with the real driver library on
// its default rig, commands from a script on standard input or in a file.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/dmxhost_child.h"
#include "kepdmx/version.h"
#include "net/udp_socket.h"
#include "protocol/e131_packet.h"
#include "protocol/net_address.h"
#include "support/case_name.h"

namespace {

using dmxhost_test::Child;
using dmxhost_test::In;
using dmxhost_test::Result;
using dmxhost_test::RunDmxhost;
using dmxhost_test::Scratch;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads the whole file into a string. The tests compare its result directly with expected text, so
// a file that could not be read shows up as empty text in the failure message.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits text at each '\n'. getline drops the newline, a final newline adds no empty last element,
// and two newlines in a row give an empty line. Nothing else is stripped, so later exact
// comparisons such as line == refused see each line as printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The three status lines expected in the info window, one per universe of the default rig, in
// order. Entries 0 and 1 are the two universes of the card at 256, and entry 2 is the card at 288.
// They are matched as substrings, so the window's frame around them does not matter.
const char* const kStatusLines[] = {
    " 0                    KEP 7310D2/ 16MHz    Adr.:  256      OK",
    " 1                    KEP 7310D2/ 16MHz    Adr.:  256      OK",
    " 2                    KEP 7310A / 12MHz    Adr.:  288      OK",
};

// The example form is copied into a scratch directory, so the final save overwrites the copy and
// never the source tree's file.
TEST(DmxhostRunTest, MainJobInitialisesTheDefaultRigAndTransmitsLevels) {
  Scratch scratch;
  const std::string form = scratch.Write("show.toml", Slurp(DMXHOST_EXAMPLE_FORM));
  // The form is the only argument, given as the FORM-FILE. The script sets two levels, lets the
  // refresh run for 0.3 s, prints the frames and the output levels of universe 0, and saves.
  const Result r = RunDmxhost({form},
                              "Send 0 10 255\n"
                              "Send 2 0 7\n"
                              "wait 0.3\n"
                              "frames\n"
                              "levels out 0\n"
                              "save\n");
  // Status 0 means every command of the script succeeded, since a failing command would end the
  // run with 1.
  ASSERT_EQ(r.status, 0) << r.output;

  // The last picture of the info window: the version caption over exactly the
  // three status lines, OK enabled; then the window closes by itself.
  const auto lines = Lines(r.output);
  // lines.size() marks "no caption found". The loop keeps the last match, because the window is
  // drawn more than once and only its last picture counts.
  std::size_t caption = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("| Tandeko Steuerelement Version 0.15.7 ") == 0) caption = i;
  }
  ASSERT_LT(caption, lines.size()) << r.output;
  std::vector<std::string> status;
  // Starts two lines below the caption. The scan stops at the first line that begins with "+-", so
  // the rule right under the caption must be skipped. Only lines holding "Adr.:" are collected as
  // status lines.
  std::size_t end = caption + 2;
  for (; end < lines.size() && lines[end].rfind("+-", 0) != 0; ++end) {
    if (lines[end].find("Adr.:") != std::string::npos) status.push_back(lines[end]);
  }
  // Exactly three: a fourth status line, or one lost, fails here before the per-line checks.
  ASSERT_EQ(status.size(), 3u) << r.output;
  for (int i = 0; i < 3; ++i) EXPECT_THAT(status[i], HasSubstr(kStatusLines[i]));
  EXPECT_THAT(r.output, HasSubstr("[ OK ] (focus)"));
  // The line just after the window's bottom rule. at() throws if the output ends at the rule, and
  // gtest reports that as a failure instead of reading past the vector.
  EXPECT_THAT(lines.at(end + 1), "(window \"Tandeko Steuerelement Version 0.15.7\" closed)");

  // The levels reach the frames of the cards behind universes 0 and 2.
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "card 0 at 256: .*\n  universe 0: [1-9][0-9]* frames, start code 0, "
                            "512 slots: 0 0 0 0 0 0 0 0 0 0 255 0 "));
  // Universe 2 is the card at 288, where it is that card's universe 0. "Send 2 0 7" puts 7 in its
  // first slot.
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "card 1 at 288: .*\n  universe 0: [1-9][0-9]* frames, start code 0, "
                            "512 slots: 7 0 "));
  // Under the cards, the refresh's own counters: it ticks, without errors.
  EXPECT_THAT(r.output, ::testing::ContainsRegex("\nrefresh: [1-9][0-9]* ticks, 0 errors, [0-9]+ "
                                                 "busy cards skipped, [0-9]+ universes skipped "
                                                 "in flux\n"));
  // Slot 11 is channel 10.
  EXPECT_THAT(r.output, HasSubstr("\nslots 1..512, slot 1 is channel 0\nslot  +0  +1 "));
  // Row 1 of the grid holds slots 1 to 16, with '.' for a zero. Column +10 is slot 11, which is
  // channel 10, the one "Send 0 10 255" set.
  EXPECT_THAT(r.output, HasSubstr("\n   1:   .   .   .   .   .   .   .   .   .   . 255   .   ."));

  // Saved after the load: Automatic_Init has done its work once.
  EXPECT_EQ(Slurp(form),
            "# dmxhost form: one table per DMX instance, one line per stored property.\n"
            "\n[DMX1]\nEnabled = true\nChannels = 512\nStartsync = 88\nStartbyte = 0\n"
            "IdleTime = 0\nSoftrepeat = true\nInterdigit_Time = 0\nIntervalTime = 50\n"
            "Automatic_Init = false\n");
}

// levels --follow without a terminal: the universes whole at once, then the
// slots that changed, until its time is up.
TEST(DmxhostRunTest, LevelsFollowPrintsWhatChanges) {
  // The form is copied into scratch, as in the test above.
  Scratch scratch;
  const std::string form = scratch.Write("show.toml", Slurp(DMXHOST_EXAMPLE_FORM));
  // The follow watches universes 0 and 2 for 1.5 s. The following sends change slots 12 and 1
  // inside that time. The last send comes after 0.5 + 1.5 = 2 s of waiting, past the follow's end.
  const Result r = RunDmxhost({form},
                              "Send 0 10 255\n"
                              "wait 0.3\n"
                              "levels --follow out 0 2 for 1.5\n"
                              "echo following\n"
                              "Send 0 11 7\n"
                              "Send 2 0 9\n"
                              "wait 0.5\n"
                              "Send 0 11 0\n"
                              "wait 1.5\n"
                              "Send 0 11 5\n"  // after its time: not shown
                              "wait 0.5\n");
  // Status 0 means every command ran, the follow included.
  ASSERT_EQ(r.status, 0) << r.output;
  // The first print is the whole grid. Slot 11 is set in row 1, then come 31 more rows: 32 rows of
  // 16 make 512 slots. Universe 2's print starts right after.
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex(
                  "\nuniverse 0 output: card at 256, its universe 0, frame [0-9]+, start "
                  "code 0, 512 slots\nslots 1..512, slot 1 is channel 0\nslot  .*\n"
                  "   1:   .   .   .   .   .   .   .   .   .   . 255   .   .   .   .   .\n"
                  "(.*\n){31}"
                  "universe 2 output: card at 288, its universe 0, frame [0-9]+"));
  // Row 497 is the last row, covering slots 497 to 512. "following" comes right after it, so the
  // whole-universe prints end before the echo runs.
  EXPECT_THAT(r.output, HasSubstr(" 497:   .   .   .   .   .   .   .   .   .   .   .   .   .   "
                                  ".   .   .\nfollowing\n"));
  // "Send 0 11 7" sets channel 11, which is slot 12, so the change shows as 12=7.
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex("\nuniverse 0 output, frame [0-9]+, changed slots: 12=7\n"));
  // "Send 2 0 9" sets slot 1 of universe 2.
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex("\nuniverse 2 output, frame [0-9]+, changed slots: 1=9\n"));
  // Slot 12 going back to 0 is a change of its own and is reported again.
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex("\nuniverse 0 output, frame [0-9]+, changed slots: 12=0\n"));
  // The send of 5 comes after the follow's time is up, so no line shows it.
  EXPECT_THAT(r.output, Not(HasSubstr("12=5")));
}

// --json and the json prefix: one JSON object per line that nlohmann reads back,
// with the levels as arrays (element 0 is slot 1); errors stay text.
TEST(DmxhostRunTest, JsonLinesCarryFramesLevelsAndInstances) {
  // The form is copied into scratch, as in the tests above.
  Scratch scratch;
  const std::string form = scratch.Write("show.toml", Slurp(DMXHOST_EXAMPLE_FORM));
  // "--json" turns every listing into JSON lines. The last command fails with universe 16 out of
  // range; being last, it skips nothing.
  const Result r = RunDmxhost({"--json", form},
                              "Send 0 10 255\n"
                              "Send 2 0 7\n"
                              "wait 0.3\n"
                              "frames\n"
                              "levels out 0\n"
                              "levels in 1\n"
                              "list\n"
                              "levels --follow out 0 for 1\n"
                              "Send 0 10 0\n"
                              "wait 0.5\n"
                              "Send 16 0 1\n");
  // Status 1 comes from the one failing command, the last.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("\nstdin:11: error 9: Subscript out of range (Send)\n"));

  std::vector<nlohmann::json> objects;
  for (const std::string& line : Lines(r.output)) {
    // Only lines starting with '{' are taken as JSON. Echoed errors and other text are passed
    // over.
    if (line.empty() || line[0] != '{') continue;
    objects.push_back(nlohmann::json::parse(line));  // throws, failing the test, when it is no JSON
  }
  // Returns the object of the given kind after skipping `skip` earlier ones, so skip 2 gives the
  // third. When there is none, it returns a static empty object. The at() calls made on it then
  // throw, and gtest records that as a failure.
  auto find = [&](const std::string& kind, std::size_t skip = 0) -> const nlohmann::json& {
    for (const auto& o : objects) {
      if (o.at("kind") == kind && skip-- == 0) return o;
    }
    ADD_FAILURE() << "no " << kind << " object in\n" << r.output;
    static const nlohmann::json none = nlohmann::json::object();
    return none;
  };

  const auto& frames = find("frames");
  ASSERT_EQ(frames.at("cards").size(), 2u) << frames;
  // The first card is the one at 256. Its universe 0 is universe 0 of the rig.
  const auto& dual = frames["cards"][0];
  EXPECT_EQ(dual.at("address"), 256);
  EXPECT_EQ(dual.at("type"), "16 MHz dual");
  EXPECT_EQ(dual.at("state"), "running");
  const auto& first = dual.at("universes").at(0);
  EXPECT_EQ(first.at("slot_count"), 512);
  EXPECT_EQ(first.at("slots").size(), 512u);
  // Element 10 is slot 11, which is channel 10 from "Send 0 10 255".
  EXPECT_EQ(first["slots"][10], 255);
  EXPECT_GT(first.at("frames").get<int>(), 0);
  // With no network configuration, both directions of the universe are null.
  EXPECT_EQ(first.at("net"), (nlohmann::json{{"out", nullptr}, {"in", nullptr}}));
  // The second card, at 288, is universe 2, whose slot 1 got 7.
  EXPECT_EQ(frames["cards"][1]["universes"][0]["slots"][0], 7);
  EXPECT_GT(frames.at("refresh").at("ticks").get<int>(), 0);
  EXPECT_EQ(frames["refresh"].at("errors"), 0);
  EXPECT_TRUE(frames["refresh"].at("last_error").is_null());

  // The first "levels" object comes from "levels out 0".
  const auto& out = find("levels");
  EXPECT_EQ(out.at("universe"), 0);
  EXPECT_EQ(out.at("direction"), "out");
  EXPECT_EQ(out.at("card"), (nlohmann::json{{"address", 256}, {"universe", 0}}));
  EXPECT_EQ(out.at("transmitted"), true);
  EXPECT_EQ(out.at("start_code"), 0);
  ASSERT_EQ(out.at("levels").size(), 512u);
  EXPECT_EQ(out["levels"][10], 255);
  // A one-off listing carries no time. The follow's objects do, as checked at the end.
  EXPECT_FALSE(out.contains("time"));
  // skip 1 gives "levels in 1". Universe 1 is the second universe of the card at 256.
  const auto& in = find("levels", 1);
  EXPECT_EQ(in.at("direction"), "in");
  EXPECT_EQ(in.at("card"), (nlohmann::json{{"address", 256}, {"universe", 1}}));
  // With no network input, source_lost stays null.
  EXPECT_TRUE(in.at("source_lost").is_null());  // no network input

  // Only DMX1 exists, and it is the current one. form_file is the path given on the command line.
  const auto& list = find("instances");
  ASSERT_EQ(list.at("instances").size(), 1u);
  EXPECT_EQ(list["instances"][0].at("name"), "DMX1");
  EXPECT_EQ(list["instances"][0].at("current"), true);
  EXPECT_EQ(list["instances"][0].at("mode"), "run");
  EXPECT_EQ(list.at("form_file"), form);

  // The follow: first the levels as they were, then once the slot went dark.
  const auto& followed = find("levels", 2);
  const auto& changed = find("levels", 3);
  EXPECT_EQ(followed["levels"][10], 255);
  EXPECT_EQ(changed["levels"][10], 0);
  EXPECT_GT(changed.at("time").get<double>(), followed.at("time").get<double>());
}

// The form sets Startsync to 10. The settings changed in the first run must be read back in a
// second run.
TEST(DmxhostRunTest, SavedSettingsComeBackOnReload) {
  Scratch scratch;
  const std::string form = scratch.Write(
      "form.toml", "[DMX1]\nChannels = 100\nStartsync = 10\nAutomatic_Init = false\n");
  const Result first = RunDmxhost({form},
                                  "Channels\n"
                                  "Startsync\n"
                                  "IntervalTime = 60\n"
                                  "Softrepeat = False\n"
                                  "save\n");
  // The first run reads Channels and Startsync, sets IntervalTime and Softrepeat, and saves into
  // the same form.
  ASSERT_EQ(first.status, 0) << first.output;
  // Startsync 10 is below what the member accepts: it becomes 64 with a beep, and 64 is what gets
  // read.
  EXPECT_THAT(first.output, HasSubstr("(beep)\n"));  // Startsync 10 is raised to 64
  EXPECT_THAT(first.output, HasSubstr("100\n64\n"));

  // The second run reads the check script with --script and gets empty standard input.
  const std::string script =
      scratch.Write("check.txt", "Channels\nStartsync\nIntervalTime\nSoftrepeat\nAutomatic_Init\n");
  const Result second = RunDmxhost({"--script", script, form}, "");
  ASSERT_EQ(second.status, 0) << second.output;
  // All five values come back as saved. Automatic_Init was already false in the form.
  EXPECT_THAT(second.output, HasSubstr("100\n64\n60\nFalse\nFalse\n"));
  // No beep: the saved Startsync is 64, which needs no raising.
  EXPECT_THAT(second.output, Not(HasSubstr("(beep)")));
}

// The form file is only a path in scratch. It does not exist until "save" writes it.
TEST(DmxhostRunTest, InstancesShareSettingsButNotTheirEnabledState) {
  Scratch scratch;
  const std::string form = scratch.File("two.toml");
  // DMX2 is created, Channels is set through it and read through DMX1. DMX2 is disabled, then
  // DMX1's Enabled is read. Both are saved to the scratch path, DMX2 is terminated, and the rest
  // are listed.
  const Result r = RunDmxhost({},
                              "new DMX2\n"
                              "DMX2.Channels = 7\n"
                              "DMX1.Channels\n"
                              "DMX2.Enabled = False\n"
                              "DMX1.Enabled\n"
                              "save " +
                                  form +
                                  "\n"
                                  "terminate DMX2\n"
                                  "list\n");
  // Status 0 means each of these commands succeeded.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("\n7\n"));     // Channels, set on DMX2, read on DMX1
  EXPECT_THAT(r.output, HasSubstr("\nTrue\n"));  // DMX1 stays enabled
  EXPECT_THAT(r.output, HasSubstr("DMX2: face [DMX/0.15] red"));
  EXPECT_THAT(r.output, HasSubstr("* DMX1  run mode, enabled"));
  // After "terminate DMX2" only DMX1 is listed.
  EXPECT_THAT(r.output, Not(HasSubstr("DMX2  run mode")));
  // The save came before the terminate. Both tables are written, each with its own Enabled and the
  // shared Channels of 7.
  const std::string saved = Slurp(form);
  EXPECT_THAT(saved, HasSubstr("[DMX1]\nEnabled = true\nChannels = 7\n"));
  EXPECT_THAT(saved, HasSubstr("[DMX2]\nEnabled = false\nChannels = 7\n"));
}

// The rig has a single card at 256. Universe 0 goes out as E1.31 universe 7, unicast to 127.0.0.1.
// Universe 1 comes in from E1.31 universe 9.
TEST(DmxhostRunTest, FramesShowWhereEachUniverseMeetsTheNetwork) {
  Scratch scratch;
  const std::string config = scratch.Write("net.toml",
                                           "[network]\n"
                                           "address = \"127.0.0.1\"\n"
                                           "[[card]]\n"
                                           "address = 256\n"
                                           "type = \"D2\"\n"
                                           "  [[card.output]]\n"
                                           "  universe = 0\n"
                                           "  e131 = 7\n"
                                           "  e131_unicast = [\"127.0.0.1\"]\n"
                                           "  [[card.input]]\n"
                                           "  universe = 1\n"
                                           "  e131 = 9\n");
  // With Automatic_Init false, the script's "Autoinit" starts the refresh. Softrepeat is off.
  const std::string form =
      scratch.Write("form.toml", "[DMX1]\nSoftrepeat = false\nAutomatic_Init = false\n");
  // KEPDMX33_CONFIG points the driver at this file instead of the default rig.
  const Result r = RunDmxhost({form}, "Autoinit\nSend 0 1 9\nwait 0.3\nframes\njson levels in 1\n",
                              {{"KEPDMX33_CONFIG", config}});
  // Status 0 means the whole script, "json levels in 1" included, succeeded.
  ASSERT_EQ(r.status, 0) << r.output;
  // Port 5568 is the E1.31 port. At least one frame and one packet have gone out in the 0.3 s
  // waited.
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "  universe 0: [0-9]+ frames.*\n    out: E1.31 7 -> 127.0.0.1:5568; "
                            "[1-9][0-9]* frames sent in [1-9][0-9]* packets"));
  // Nothing sends to E1.31 universe 9, so the input has received nothing and has no source.
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "  universe 1: .*\n    in: E1.31 9; 0 packets received, 0 dropped, "
                            "0 malformed; no source yet\n"));
  // An input that has had no source has lost none.
  EXPECT_THAT(r.output, ::testing::ContainsRegex("\\{\"kind\":\"levels\".*\"direction\":\"in\","
                                                 "\"card\":\\{\"address\":256,\"universe\":1\\}"
                                                 ".*\"source_lost\":false\\}\n"));
}

// card N: an emulated card shows its core and its line's last frame, a fast
// card says it has none, and a number beyond the cards is refused; frames
// gives the emulated card's core in brief.
TEST(DmxhostRunTest, CardShowsAnEmulatedCardsCore) {
  // The card at 256 is run by an emulated core at 12 MHz. The card at 288 is modelled as "fast".
  Scratch scratch;
  const std::string config = scratch.Write("cards.toml",
                                           "[[card]]\n"
                                           "address = 256\n"
                                           "type = \"A12\"\n"
                                           "model = \"emulated\"\n"
                                           "[[card]]\n"
                                           "address = 288\n"
                                           "type = \"A16\"\n"
                                           "model = \"fast\"\n");
  // Hardware repeat: the card's program sends frame after frame.
  const std::string form =
      scratch.Write("form.toml", "[DMX1]\nSoftrepeat = false\nAutomatic_Init = false\n");
  // A failed command ends the script: the bad argument comes last.
  const Result r = RunDmxhost(
      {form}, "Autoinit\nSend 0 1 9\nwait 0.5\ncard 0\ncard 1\njson card 0\nframes\ncard 2\n",
      {{"KEPDMX33_CONFIG", config}});
  // 513 slots on the line means the start code plus 512 levels. The status is not checked, since
  // "card 2" is meant to fail.
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "\ncard 0 at 256: 12 MHz single \\(type 128\\), emulated core running "
                            "at 12 MHz, PC 0x[0-9A-F]{4}, [0-9 ]+ machine cycles \\([0-9.]+ ms; "
                            "card clock [0-9.]+ ms\\)\n  registers: A 0x[0-9A-F]{2}, .*, IE "
                            "0x[0-9A-F]{2}\n  universe 0: [1-9][0-9 ]* frames?[^;]*; the last, "
                            "[0-9.]+ ms ago: break "
                            "[0-9.]+ us, MAB [0-9.]+ us, slot [0-9.]+ us \\(gap [0-9.]+ us\\), 513 "
                            "slots, start code 0, pause [0-9.]+ us, period [0-9.]+ ms"));
  // A fast card reports that it has no core.
  EXPECT_THAT(r.output, HasSubstr("\ncard 1 at 288: 16 MHz single (type 1), fast, running; it acts "
                                  "out its firmware and has no core\n"));
  // Two cards are configured, so 0 to 1 are the valid numbers.
  EXPECT_THAT(r.output, HasSubstr("error: CARD must be a whole number from 0 to 1, not \"2\""));
  // The brief form of the emulated card's core, as frames shows it.
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex("\ncard 0 at 256: 12 MHz single \\(type 128\\), running; "
                                       "core at PC 0x[0-9A-F]{4}, [0-9 ]+ cycles\n"));

  // The last line starting with a card object. The script has only one "json card".
  std::string jsonLine;
  for (const std::string& line : Lines(r.output)) {
    if (line.starts_with("{\"kind\":\"card\"")) jsonLine = line;
  }
  // An empty line here means no JSON card object was printed at all.
  ASSERT_FALSE(jsonLine.empty()) << r.output;
  const auto card = nlohmann::json::parse(jsonLine);
  EXPECT_EQ(card.at("behaviour"), "emulated");
  const auto& core = card.at("core");
  // 12000000 Hz is the 12 MHz of the "A12" card type.
  EXPECT_EQ(core.at("clock_hz"), 12000000);
  EXPECT_GT(core.at("machine_cycles").get<std::uint64_t>(), 0u);
  const auto& line = core.at("lines").at(0);
  EXPECT_GT(line.at("frames").get<int>(), 0);
  // 513 is the start code plus 512 slots, the same count the text form gave.
  EXPECT_EQ(line.at("slots"), 513);
  EXPECT_GT(line.at("break_us").get<double>(), 0);
}

// The library announces its E1.31 universes out of lo and hears itself:
// frames lists it as the library's own, and so does the JSON.
TEST(DmxhostRunTest, FramesListTheSourcesThatDiscoveryFound) {
  // The driver announces through lo, so it hears its own announcement. Its two outputs carry E1.31
  // universes 7 and 8.
  Scratch scratch;
  const std::string config = scratch.Write("net.toml",
                                           "[network]\n"
                                           "interface = \"lo\"\n"
                                           "address = \"127.0.0.1\"\n"
                                           "source_name = \"run test rig\"\n"
                                           "[[card]]\n"
                                           "address = 256\n"
                                           "type = \"D2\"\n"
                                           "  [[card.output]]\n"
                                           "  universe = 0\n"
                                           "  e131 = 7\n"
                                           "  [[card.output]]\n"
                                           "  universe = 1\n"
                                           "  e131 = 8\n");
  const std::string form =
      scratch.Write("form.toml", "[DMX1]\nSoftrepeat = false\nAutomatic_Init = false\n");
  // Half a second after Autoinit, at least one announcement has gone out and come back.
  const Result r = RunDmxhost({form}, "Autoinit\nwait 0.5\nframes\njson frames\n",
                              {{"KEPDMX33_CONFIG", config}});
  ASSERT_EQ(r.status, 0) << r.output;
  // The CID is 36 characters, in the form of a UUID written with hyphens.
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex("\nsources on the network \\(E1.31 universe discovery\\): "
                                       "[1-9][0-9]* announcements sent, [1-9][0-9]* heard\n"
                                       "  run test rig \\(this library\\), CID [0-9a-f-]{36}, from "
                                       "127.0.0.1:[0-9]+: universes 7-8\n"));
  // The plain "frames" listing is text, so only the "json frames" line starts with this prefix.
  std::string jsonLine;
  for (const std::string& line : Lines(r.output)) {
    if (line.starts_with("{\"kind\":\"frames\"")) jsonLine = line;
  }
  ASSERT_FALSE(jsonLine.empty()) << r.output;
  // The parsed JSON must show what the text showed: the library's own source with universes 7 and
  // 8.
  const auto discovery = nlohmann::json::parse(jsonLine).at("discovery");
  EXPECT_EQ(discovery.at("announcing"), true);
  const auto& source = discovery.at("sources").at(0);
  EXPECT_EQ(source.at("type"), "source");
  EXPECT_EQ(source.at("name"), "run test rig");
  EXPECT_EQ(source.at("this_library"), true);
  EXPECT_EQ(source.at("universes"), (nlohmann::json{7, 8}));
}

// An empty configuration has no cards, so Autoinit meets a message box.
TEST(DmxhostRunTest, MessageBoxesAreShownAndAnsweredInAScript) {
  Scratch scratch;
  const std::string noCards = scratch.Write("none.toml", "");
  // Without a terminal the box is answered OK by itself, and the script goes on to "echo done".
  const Result r = RunDmxhost({}, "Autoinit\necho done\n", {{"KEPDMX33_CONFIG", noCards}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex(
                  "\\+-- KEPDMX V0.15.7 -+\\+\n\\| Keine Karte gefunden! \\|\n.*\\[ OK \\]"));
  // The answer is reported before the next command's output.
  EXPECT_THAT(r.output, HasSubstr("(message box answered OK)\ndone\n"));
}

// A driver configuration that cannot be read ends dmxhost before any control
// exists, with the configuration's own message and the usage status.
TEST(DmxhostRunTest, DriverConfigurationThatCannotBeReadStopsItFirst) {
  // Three configurations that cannot be read: one with an unknown key, a directory and a FIFO.
  // Each gets its own message.
  Scratch scratch;
  const std::string badKey =
      scratch.Write("bad.toml", "[[card]]\naddress = 300\ntype = \"A16\"\ncolour = 1\n");
  // File only builds the path; mkdir then makes a directory there.
  const std::string directory = scratch.File("dir.toml");
  mkdir(directory.c_str(), 0755);
  // The FIFO has no writer. The expected message shows it is refused as not a regular file.
  const std::string fifo = scratch.File("fifo.toml");
  mkfifo(fifo.c_str(), 0644);
  const std::pair<std::string, std::string> cases[] = {
      {badKey, badKey + ":4:1: unknown key \"colour\""},
      {directory, directory + ": cannot read the file: a directory, not a regular file"},
      {fifo, fifo + ": cannot read the file: a FIFO, not a regular file"},
  };
  for (const auto& [config, message] : cases) {
    // A Child is used directly, with a deadline of 20 s instead of RunDmxhost's 60.
    Child child({}, {{"KEPDMX33_CONFIG", config}});
    child.Write("echo after\n");
    child.CloseInput();
    const Result r = child.Finish(In(std::chrono::seconds(20)));
    // Status 2 is the usage status, the same one an unknown option gets.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_THAT(r.output, HasSubstr("dmxhost: " + message + "\n")) << config;
    // Neither "face" nor the echo's output may appear. The run ends before any control exists and
    // before the script is read.
    EXPECT_THAT(r.output, Not(HasSubstr("face"))) << config;
    EXPECT_THAT(r.output, Not(HasSubstr("after"))) << config;
  }
  rmdir(directory.c_str());
}

// A load that fails keeps the instances there were and the form file in use, so
// that a plain save writes the old form file, never the one that failed.
TEST(DmxhostRunTest, FailedLoadKeepsTheInstancesAndTheFormFile) {
  Scratch scratch;
  const std::string good =
      scratch.Write("good.toml", "[DMX1]\nChannels = 100\nAutomatic_Init = false\n");
  const std::string badText =
      "[DMX1]\nChannels = 7\nAutomatic_Init = false\n[DMX2]\nChannels = -1\n";
  const std::string bad = scratch.Write("bad.toml", badText);
  // With --keep-going, list and save still run after the failed load. The status is 1 all the
  // same.
  const Result r = RunDmxhost({"--keep-going", good},
                              "Enabled = False\n"
                              "load " +
                                  bad +
                                  "\n"
                                  "list\n"
                                  "save\n");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("bad.toml:5: error 6: Overflow (DMX2.Channels)"));
  // DMX1 keeps the Enabled = False set before the load, and no DMX2 is left.
  EXPECT_THAT(r.output, HasSubstr("* DMX1  run mode, disabled"));
  EXPECT_THAT(r.output, Not(HasSubstr("DMX2  run mode")));
  // The form file in use is still the good one, so the plain "save" writes there.
  EXPECT_THAT(r.output, HasSubstr("form file: " + good + "\n"));
  // The failed load leaves the bad file as it was.
  EXPECT_EQ(Slurp(bad), badText);
  // The instance kept is the one that was there, with its own unsaved change
  // (what the controls share has changed as far as the load went).
  EXPECT_THAT(Slurp(good), HasSubstr("[DMX1]\nEnabled = false\n"));
  EXPECT_THAT(Slurp(good), Not(HasSubstr("DMX2")));

  // A form that fails at start leaves no form file to save into.
  const Result start = RunDmxhost({"--keep-going", bad}, "save\n");
  EXPECT_EQ(start.status, 1) << start.output;
  EXPECT_THAT(start.output, HasSubstr("no form file yet"));
  EXPECT_EQ(Slurp(bad), badText);
}

// SIGTERM, SIGHUP and SIGINT end dmxhost without a terminal as its end of
// input does: the controls end, the driver library unloads and ends its E1.31
// streams; nothing is saved; the exit status is 128 + the signal.
struct SignalCase {
  // The label shown in test names and failure messages.
  const char* what;
  // The signal sent to the running child.
  int signal;
  const char* script;  // what dmxhost is busy with when the signal comes
};

// gtest prints a parameter with PrintTo. Without it, a failure would show the struct's raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.what;
}

// Each case runs the same EndsCleanly body with its own signal and script.
class DmxhostSignalTest : public ::testing::TestWithParam<SignalCase> {};

// 127.77.x.y from the process id: a receiver address no other test binds.
std::string OwnLoopbackAddress() {
  // Maps the process id into 1 to 60000. For example, pid 123456 gives 3457, so 13 and 129 make
  // 127.77.13.129. The +1 keeps the id from being 0. 60000 >> 8 is 234, so the third part stays a
  // byte.
  const unsigned id = static_cast<unsigned>(getpid()) % 60000 + 1;
  return "127.77." + std::to_string(id >> 8) + "." + std::to_string(id & 0xFF);
}

// The E1.31 packets that arrive before the deadline, until count are in.
std::vector<kepdmx33::E131Data> ReceiveE131(kepdmx33::UdpSocket& socket, std::size_t count,
                                            std::chrono::steady_clock::time_point deadline) {
  // Each round waits up to 10 ms for the socket to become readable. It then takes every datagram
  // ready, so more than count can come back. Datagrams that do not parse as E1.31 data are
  // dropped.
  std::vector<kepdmx33::E131Data> got;
  std::vector<std::uint8_t> buffer(1500);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (!socket.WaitReadable(std::chrono::milliseconds(10))) continue;
    while (const auto datagram = socket.ReceiveFrom(buffer)) {
      kepdmx33::E131Data packet;
      const std::span<const std::uint8_t> bytes(buffer.data(), datagram->size);
      if (kepdmx33::ParseE131Data(bytes, packet) == kepdmx33::E131Refusal::kNone) {
        got.push_back(packet);
      }
    }
  }
  // An empty result means nothing valid arrived before the deadline.
  return got;
}

// The receiver is bound before the child starts, so the first packets sent to it are not lost.
TEST_P(DmxhostSignalTest, EndsCleanly) {
  const SignalCase& c = GetParam();
  Scratch scratch;
  const std::string host = OwnLoopbackAddress();
  kepdmx33::UdpSocket receiver(
      kepdmx33::UdpSocket::Options{{*kepdmx33::ParseIpv4(host), kepdmx33::kE131Port}, true});
  // The unicast destination is this process's own loopback address. The packets checked here can
  // come only from this test's child.
  const std::string config = scratch.Write("net.toml",
                                           "[network]\n"
                                           "address = \"127.0.0.1\"\n"
                                           "[[card]]\n"
                                           "address = 256\n"
                                           "type = \"D2\"\n"
                                           "  [[card.output]]\n"
                                           "  universe = 0\n"
                                           "  e131 = 7\n"
                                           "  e131_unicast = [\"" +
                                               host + "\"]\n");
  // Setting Channels = 20 changes a stored property. The form staying unchanged then shows the
  // signal saved nothing.
  const std::string formText = "[DMX1]\nSoftrepeat = false\nAutomatic_Init = false\n";
  const std::string form = scratch.Write("form.toml", formText);
  Child child({form}, {{"KEPDMX33_CONFIG", config}});
  // The case's script is appended: empty to be signalled while reading commands, or "wait 60" to
  // be signalled while waiting.
  child.Write(std::string("Autoinit\nSend 0 1 9\nChannels = 20\necho running\n") + c.script);
  // "running" is printed only after the earlier commands have run.
  ASSERT_TRUE(child.ReadUntil("running\n", In(std::chrono::seconds(20))));
  // A packet received shows the E1.31 stream is live before the signal, so a terminating packet
  // can be told from none.
  ASSERT_FALSE(ReceiveE131(receiver, 1, In(std::chrono::seconds(5))).empty());

  kill(child.pid(), c.signal);
  const Result r = child.Finish(In(std::chrono::seconds(20)));
  // r.signal 0 means dmxhost caught the signal and exited by itself. The status is 128 plus the
  // signal, e.g. 143 for SIGTERM (15).
  EXPECT_EQ(r.signal, 0) << "ended by the signal itself\n" << r.output;
  EXPECT_EQ(r.status, 128 + c.signal) << r.output;
  EXPECT_EQ(Slurp(form), formText);
  bool ended = false;
  // Up to 50 packets within 3 s. Any one with the stream-terminated option bit is enough.
  for (const auto& packet : ReceiveE131(receiver, 50, In(std::chrono::seconds(3)))) {
    if (packet.options & kepdmx33::kE131StreamTerminated) ended = true;
  }
  EXPECT_TRUE(ended) << "no stream-terminated packet";
}

// CaseName derives each case's name for the test listing.
INSTANTIATE_TEST_SUITE_P(
    Signals, DmxhostSignalTest,
    ::testing::Values(SignalCase{"SIGTERM while reading commands", SIGTERM, ""},
                      SignalCase{"SIGHUP while waiting", SIGHUP, "wait 60\necho waited\n"},
                      SignalCase{"SIGINT while reading commands", SIGINT, ""}),
    kepdmx::test::CaseName());

// The expected line is built from the library's version parts, as "dmxhost MAJOR.MINOR.REVISION".
TEST(DmxhostRunTest, VersionIsTheControlsAndEndsTheRun) {
  const auto v = kepdmx::kLibraryVersion;
  const std::string line = "dmxhost " + std::to_string(v.major) + "." + std::to_string(v.minor) +
                           "." + std::to_string(v.revision) + "\n";
  for (const char* option : {"--version", "-V"}) {
    // The option after --version is unknown, yet the run still ends with 0. The script is not run,
    // so the output is the version line alone.
    const Result r = RunDmxhost({option, "--frobnicate-is-never-read"}, "echo ran\n");
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.output, line) << option;
  }
}

// A unicast destination where nobody listens: dmxhost says so once, while the
// frames go on being refused, and once more when a listener takes the port.
// Each line is printed once; the log, at its default level, does not repeat it.
TEST(DmxhostRunTest, ARefusingDestinationIsToldOnceAndAgainWhenItAccepts) {
  // At first nothing listens at this address, so unicast frames to it are refused.
  Scratch scratch;
  const std::string host = OwnLoopbackAddress();
  const std::string config = scratch.Write("net.toml",
                                           "[network]\n"
                                           "address = \"127.0.0.1\"\n"
                                           "[[card]]\n"
                                           "address = 256\n"
                                           "type = \"D2\"\n"
                                           "  [[card.output]]\n"
                                           "  universe = 0\n"
                                           "  e131 = 7\n"
                                           "  e131_unicast = [\"" +
                                               host + "\"]\n");
  // Softrepeat is not set in this form, unlike the network tests above.
  const std::string form = scratch.Write("form.toml", "[DMX1]\nAutomatic_Init = false\n");
  const std::string refused =
      "universe 0 (card 256/0): E1.31 to " + host + ":5568 refused: Connection refused";
  const std::string accepted = "universe 0 (card 256/0): E1.31 to " + host + ":5568 accepted again";
  Child child({form}, {{"KEPDMX33_CONFIG", config}});
  // "wait 2" lets many frames be refused. "frames" prints the refusal count. "wait 60" keeps
  // dmxhost running while the test binds the port.
  child.Write("Autoinit\nSend 0 1 9\nwait 2\nframes\necho listening\nwait 60\n");
  ASSERT_TRUE(child.ReadUntil("listening\n", In(std::chrono::seconds(30)))) << child.output();
  // Binding the port is what turns the refusals into acceptance.
  kepdmx33::UdpSocket listener(
      kepdmx33::UdpSocket::Options{{*kepdmx33::ParseIpv4(host), kepdmx33::kE131Port}, true});
  // Waits for the line that reports the destination accepting again.
  ASSERT_TRUE(child.ReadUntil(accepted + "\n", In(std::chrono::seconds(20)))) << child.output();
  // SIGTERM ends the "wait 60", as in the signal tests.
  kill(child.pid(), SIGTERM);
  const Result r = child.Finish(In(std::chrono::seconds(20)));

  // Counts exact whole lines. The refusal counter in the frames listing is a different line and is
  // not counted.
  int printed = 0;
  for (const std::string& line : Lines(r.output)) {
    if (line == refused) ++printed;
  }
  EXPECT_EQ(printed, 1) << r.output;
  // Neither line may come through the log: no "dmxhost warning:" and no "dmxhost info:".
  EXPECT_THAT(r.output, Not(HasSubstr("dmxhost warning:")));
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex("    refused: E1.31 to " + host +
                                       ":5568: Connection refused; [1-9][0-9]* refusals so far\n"));
  EXPECT_THAT(r.output, Not(HasSubstr("dmxhost info:")));
  // The refusal is printed before the acceptance.
  EXPECT_LT(r.output.find(refused), r.output.find(accepted));
}

struct ExitCase {
  const char* what;
  // Each "FORM" in args is replaced by the path of the case's form file.
  std::vector<std::string> args;  // "FORM" stands for the case's form file
  // Null still gives a path, but to a file that is not written.
  const char* form;               // text of the form file, or null for none
  const char* script;
  // The expected exit status: 0 for success, 1 for a failed command or form, 2 for a usage error.
  int status;
  const char* shown;     // in the output
  const char* notShown;  // not in the output, or null
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.what;
}

// Each ExitCase runs StatusAndMessage once.
class DmxhostExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DmxhostExitTest, StatusAndMessage) {
  const ExitCase& c = GetParam();
  Scratch scratch;
  std::vector<std::string> args;
  for (const auto& a : c.args) {
    // Every "FORM" in one case maps to the same f.toml in that case's scratch directory.
    args.push_back(a == "FORM" ? (c.form ? scratch.Write("f.toml", c.form) : scratch.File("f.toml"))
                               : a);
  }
  // The script goes to standard input, which is then closed, so the run ends at its end unless it
  // fails first.
  const Result r = RunDmxhost(args, c.script);
  EXPECT_EQ(r.status, c.status) << r.output;
  // An empty shown text, as in the "quit" case, matches any output. That case is checked by
  // notShown alone.
  EXPECT_THAT(r.output, HasSubstr(c.shown));
  if (c.notShown != nullptr) {
    EXPECT_THAT(r.output, Not(HasSubstr(c.notShown)));
  }
}

// The name generator below turns each case's text into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DmxhostExitTest,
    ::testing::Values(
        ExitCase{"failing command ends the script",
                 {},
                 nullptr,
                 "Send 16 0 1\necho after\n",
                 1,
                 "stdin:1: error 9: Subscript out of range (Send)",
                 "after"},
        ExitCase{"keep going runs the rest",
                 {"--keep-going"},
                 nullptr,
                 "Send 0 -1 1\necho after\n",
                 1,
                 "after",
                 nullptr},
        ExitCase{"overflowing argument",
                 {},
                 nullptr,
                 "Send 0 0 256\n",
                 1,
                 "stdin:1: error 6: Overflow (Send)",
                 nullptr},
        ExitCase{"unknown command",
                 {},
                 nullptr,
                 "frobnicate\n",
                 1,
                 "stdin:1: error: unknown command \"frobnicate\"",
                 nullptr},
        ExitCase{"follow without cards",
                 {},
                 nullptr,
                 "levels --follow\n",
                 1,
                 "stdin:1: error: no universe has a card",
                 nullptr},
        ExitCase{"monitor for no number",
                 {},
                 nullptr,
                 "monitor 0 for soon\n",
                 1,
                 "stdin:1: error: SECONDS must be a number from 0",
                 nullptr},
        ExitCase{"json before a member call",
                 {},
                 nullptr,
                 "json Send 0 1 1\n",
                 1,
                 "json goes before card, frames, levels, list or monitor, not \"Send\"",
                 nullptr},
        ExitCase{"json prefix for one command",
                 {},
                 nullptr,
                 "json list\nlist\n",
                 0,
                 "\"form_file\":null}\n* DMX1  run mode",
                 nullptr},
        ExitCase{"quit ends before later lines", {}, nullptr, "quit\nfrobnicate\n", 0, "", "error"},
        ExitCase{
            "help", {"--help"}, nullptr, "", 0, "usage: dmxhost [options] [FORM-FILE]", nullptr},
        ExitCase{"unknown option", {"--frobnicate"}, nullptr, "", 2, "dmxhost --help", nullptr},
        ExitCase{"two form files", {"a.toml", "b.toml"}, nullptr, "", 2, "one FORM-FILE", nullptr},
        ExitCase{"missing form file",
                 {"/nonexistent/f.toml"},
                 nullptr,
                 "echo after\n",
                 1,
                 "/nonexistent/f.toml: cannot read the file: No such file or directory",
                 "after"},
        ExitCase{"form with an unknown key",
                 {"FORM"},
                 "[DMX1]\nEnabled = true\nColour = 1\n",
                 "",
                 1,
                 "f.toml:3: unknown key \"Colour\" in [DMX1]",
                 nullptr},
        ExitCase{"setter failing during load",
                 {"FORM"},
                 "[DMX1]\nEnabled = true\nChannels = -1\n",
                 "",
                 1,
                 "f.toml:3: error 6: Overflow (DMX1.Channels)",
                 nullptr},
        ExitCase{"value that is no number",
                 {"FORM"},
                 "[DMX1]\n\nStartbyte = \"x\"\n",
                 "",
                 1,
                 "f.toml:3: error 13: Type mismatch (DMX1.Startbyte)",
                 nullptr},
        ExitCase{"design mode loads without initialising",
                 {"--design", "FORM"},
                 "[DMX1]\nAutomatic_Init = true\n",
                 "list\nAutomatic_Init\n",
                 0,
                 "* DMX1  design mode, enabled, face [DMX] green, 460 x 460 twips\n"
                 "form file: ",
                 "Tandeko"},
        ExitCase{"help on a command",
                 {},
                 nullptr,
                 "help LEVELS\n",
                 0,
                 "usage: levels [out|in] [UNIVERSE]\n  a universe's 512 levels",
                 nullptr},
        ExitCase{"help on a member in German and English",
                 {},
                 nullptr,
                 "help idletime\n",
                 0,
                 "IdleTime [= byte]\n"
                 "  Standart = 0 Pause in us nach einer DMX Sendung.\n"
                 "  (en) Default = 0. Pause in us after a DMX transmission.\n",
                 nullptr},
        ExitCase{"help on an unknown name",
                 {},
                 nullptr,
                 "help frobnicate\necho after\n",
                 1,
                 "stdin:1: error: help: no command or member \"frobnicate\"; commands: new load",
                 "after"},
        ExitCase{"log level info shows instances and forms",
                 {"--log-level", "INFO", "FORM"},
                 "[DMX1]\nAutomatic_Init = false\n",
                 "echo hi\n",
                 0,
                 "dmxhost info: loaded ",
                 "dmxhost debug:"},
        ExitCase{"log level debug shows every command line",
                 {"-l", "debug", "--script", "-"},
                 nullptr,
                 "\necho hi\n",
                 0,
                 "dmxhost debug: run (stdin:2): echo hi\n",
                 "(stdin:1)"},
        ExitCase{
            "log level warning by default", {}, nullptr, "terminate\n", 0, "DMX1", "dmxhost info:"},
        ExitCase{"unknown log level",
                 {"--log-level", "loud"},
                 nullptr,
                 "",
                 2,
                 "dmxhost: --log-level takes error, warning, info or debug, not \"loud\"\n"
                 "Try 'dmxhost --help'.",
                 nullptr}),
    [](const auto& info) {
      // gtest names may hold only letters, digits and underscores. Each space becomes '_', e.g.
      // "help on a command" becomes help_on_a_command. The case texts contain no other characters.
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

}  // namespace
