// The pictures of dmxhost's level views: the grid of slots, the live
// monitor's lines and screen, and what it writes to update the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frame_view.h"
#include "level_grid.h"
#include "monitor_view.h"
#include "terminal.h"

namespace dmxhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Splits text at each newline with getline, so a trailing newline adds no empty last line:
// "a\nb\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Three non-zero levels at the first, an inner and the last slot, so a grid shows both ends and
// one value in mid-row. Every other slot is 0 and shows as ".".
std::array<std::uint8_t, 512> SomeLevels() {
  std::array<std::uint8_t, 512> levels{};
  levels[0] = 1;     // slot 1
  levels[10] = 255;  // slot 11, channel 10
  levels[511] = 9;   // slot 512
  return levels;
}

TEST(LevelGridTest, RowsAreLabelledWithSlotsFromOne) {
  const auto levels = SomeLevels();
  // With 16 slots to a row, 512 slots make 32 rows, and the title and column heads make 34 lines
  // in all. Row labels step by 16 (1, 17, …, 497), so slot 512 ends the last row.
  const auto narrow = Lines(FormatLevelGrid(levels));
  ASSERT_EQ(narrow.size(), 2u + 32u);
  EXPECT_EQ(narrow[0], "slots 1..512, slot 1 is channel 0");
  EXPECT_THAT(narrow[1], StartsWith("slot  +0  +1 "));
  EXPECT_EQ(narrow[2], "   1:   1   .   .   .   .   .   .   .   .   . 255   .   .   .   .   .");
  EXPECT_THAT(narrow[3], StartsWith("  17:"));
  EXPECT_EQ(narrow.back(), " 497:   .   .   .   .   .   .   .   .   .   .   .   .   .   .   .   9");

  // With 32 slots to a row there are 16 rows. The second field false leaves out the title line, so
  // wide[1] is the row of slot 1 and wide[2] starts at slot 33.
  const auto wide = Lines(FormatLevelGrid(levels, {kWideGridColumns, false}));
  ASSERT_EQ(wide.size(), 1u + 16u);
  EXPECT_THAT(wide[0], HasSubstr(" +31"));
  EXPECT_THAT(wide[2], StartsWith("  33:"));
  EXPECT_THAT(wide.back(), StartsWith(" 481:"));
  // Every line, the column heads included, is padded to the same width, the one GridWidth gives
  // for that many columns.
  for (const auto& line : wide) EXPECT_EQ(line.size(), std::size_t(GridWidth(kWideGridColumns)));
}

TEST(LevelGridTest, MarksOnlyTheMarkedSlotsAndColoursOnlyWhenAsked) {
  const auto levels = SomeLevels();
  // Bits index slots from 0 like levels, so bit 10 is the slot holding 255 and bit 20 a slot
  // holding 0.
  std::bitset<512> marked;
  marked.set(10);
  marked.set(20);  // slot 21: changed to 0
  // As in the wide case, the second field false drops the title, so lines[1] is the row of slot 1.
  GridStyle style{kGridColumns, false, &marked, false};
  const auto lines = Lines(FormatLevelGrid(levels, style));
  // A marked slot is wrapped in reverse video and a reset, and so is a marked 0, which keeps its
  // right-aligned "  .".
  EXPECT_EQ(lines[1],
            "   1:   1   .   .   .   .   .   .   .   .   . \x1b[7m255\x1b[0m   .   .   .   .   .");
  EXPECT_EQ(lines[2],
            "  17:   .   .   .   . \x1b[7m  .\x1b[0m   .   .   .   .   .   .   .   .   .   .   .");
  // Without colour, no foreground colour code (ESC [3x) is written at all.
  EXPECT_THAT(FormatLevelGrid(levels, style), Not(HasSubstr("\x1b[3")));

  // With colour each non-zero level is green, inside the reverse video where it is marked.
  style.colour = true;
  EXPECT_THAT(FormatLevelGrid(levels, style), HasSubstr(" \x1b[7m\x1b[32m255\x1b[0m"));
  EXPECT_THAT(FormatLevelGrid(levels, style), HasSubstr("   1: \x1b[32m  1\x1b[0m"));
}

// With the first argument false there is no colour even when NO_COLOR is unset.
TEST(ColourAllowedTest, FollowsTheTerminalAndNoColor) {
  EXPECT_TRUE(ColourAllowed(true, nullptr));
  EXPECT_TRUE(ColourAllowed(true, ""));  // set but empty: no effect
  EXPECT_FALSE(ColourAllowed(true, "1"));
  EXPECT_FALSE(ColourAllowed(true, "false"));  // any value counts
  EXPECT_FALSE(ColourAllowed(false, nullptr));
}

// A default MonitorUniverse is an output (input false). Its header says so until a frame is marked
// transmitted. The rate is printed to one decimal, so 44.04 shows as 44.0.
TEST(MonitorViewTest, HeaderShowsTheFrameAndWhereInputsComeFrom) {
  MonitorUniverse out;
  out.sample.universe = 2;
  out.sample.card = CardUniverseRef{288, 0};
  EXPECT_EQ(out.sample.input, false);
  EXPECT_THAT(MonitorHeader(out, false), HasSubstr("card 288/0, no frame transmitted yet"));
  out.sample.frame.transmitted = true;
  out.sample.frame.count = 1234;
  out.sample.frame.slotCount = 512;
  out.rate = 44.04;
  EXPECT_EQ(MonitorHeader(out, false),
            "\x1b[1muniverse 2 out\x1b[0m: card 288/0, frame 1234, 44.0 frames/s, start code 0, "
            "512 slots");

  // An input without a card takes its levels from Receive. Once a card and a NetView are set, the
  // header names protocol and universe and puts the source state in bold.
  MonitorUniverse in;
  in.sample.universe = 1;
  in.sample.input = true;
  EXPECT_THAT(MonitorHeader(in, false), HasSubstr(": no card, levels as Receive returns them"));
  in.sample.card = CardUniverseRef{256, 1};
  in.sample.net = NetView{};
  in.sample.net->inputProtocol = "E1.31";
  in.sample.net->inputUniverse = 9;
  in.sample.net->sourceLost = true;
  in.sample.net->packetsReceived = 77;
  EXPECT_THAT(MonitorHeader(in, false),
              HasSubstr("card 256/1, E1.31 9: \x1b[1msource lost, levels held\x1b[0m, 77 packets"));
  // The second argument true adds red to the lost-source warning.
  EXPECT_THAT(MonitorHeader(in, true), HasSubstr("\x1b[31msource lost"));
}

// The state of an input tells how many sources make up its levels, and how.
TEST(MonitorViewTest, SourceStateTellsHowSourcesMerge) {
  struct Case {
    int merging;
    const char* mode;
    bool slotPriorities;
    const char* state;
  };
  const Case cases[] = {
      {1, "HTP", false, "from desk (10.0.0.1)"},
      {2, "HTP", false, "from desk (10.0.0.1); merging 2 sources HTP"},
      {3, "single", true, "from desk (10.0.0.1); merging 3 sources single, per-slot priorities"},
      {2, "LTP", false, "from desk (10.0.0.1); merging 2 sources LTP"},
      {1, "HTP", true, "from desk (10.0.0.1), per-slot priorities"},
  };
  // One NetView is reused across cases. activeSources stays 3 while the text follows merging, and
  // sourceLost, set last, replaces all of it.
  NetView net;
  net.inputProtocol = "E1.31";
  net.activeSources = 3;
  net.source = "desk (10.0.0.1)";
  for (const Case& c : cases) {
    net.merging = c.merging;
    net.mergeMode = c.mode;
    net.slotPriorities = c.slotPriorities;
    EXPECT_EQ(SourceState(net), c.state);
  }
  net.sourceLost = true;
  EXPECT_EQ(SourceState(net), "source lost, levels held");
}

TEST(MonitorViewTest, StacksUniversesAndPicksTheGridWidth) {
  // 80 columns are too few for the wide grid, so the narrow one is picked. 200 are enough for the
  // wide one.
  EXPECT_EQ(MonitorColumns(80), kGridColumns);
  EXPECT_EQ(MonitorColumns(GridWidth(kWideGridColumns)),
            kGridColumns);  // would fill the last column
  EXPECT_EQ(MonitorColumns(200), kWideGridColumns);
  std::vector<MonitorUniverse> universes(2);
  universes[1].sample.universe = 1;
  const auto lines = MonitorLines(universes, {kGridColumns, false});
  // Each universe gives 34 lines (header, column heads, 32 rows), plus one blank between the two:
  // 2 × 34 + 1 = 69, so the second header is at index 35.
  ASSERT_EQ(lines.size(), 2 * (2u + 32u) + 1u);  // header, column heads, rows; a blank between
  EXPECT_THAT(lines[0], HasSubstr("universe 0 out"));
  EXPECT_EQ(lines[34], "");
  EXPECT_THAT(lines[35], HasSubstr("universe 1 out"));
}

// width counts visible characters, and cut is the expected result of CutToWidth.
struct CutCase {
  const char* what;
  std::string line;
  int width;
  std::string cut;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.what;
}

class CutToWidthTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutToWidthTest, Cuts) {
  EXPECT_EQ(CutToWidth(GetParam().line, GetParam().width), GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutToWidthTest,
    ::testing::Values(
        CutCase{"short line unchanged", "abc", 5, "abc"}, CutCase{"plain text", "abcdef", 3, "abc"},
        CutCase{"escapes take no room and are kept", "\x1b[7mab\x1b[0mcd", 3, "\x1b[7mab\x1b[0mc"},
        CutCase{"escape after the cut is kept", "abc\x1b[0m", 1, "a\x1b[0m"},
        CutCase{"UTF-8 character counts once", "\xc3\xa4\xc3\xb6x", 2, "\xc3\xa4\xc3\xb6"},
        CutCase{"escape cut off at the end of the line", "ab\x1b[", 5, "ab\x1b["}),
    [](const auto& info) {
      // Turns each character that is not a letter or digit into '_', so gtest takes the text as a
      // case name: "short line unchanged" becomes "short_line_unchanged".
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(MonitorViewTest, ScreenShowsAWindowOfTheLinesOverTheStatus) {
  const std::vector<std::string> lines = {"one", "two", "three", "four"};
  // The size is {4, 4}: three rows of lines from index 1, then the status row in reverse video.
  // Each row is cut to width − 1, so 4 leaves 3 characters.
  const auto rows = MonitorScreen(lines, 1, {4, 4}, "status line");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "two");
  EXPECT_EQ(rows[1], "thr");  // one short of the width: no row wraps
  EXPECT_EQ(rows[2], "fou");
  EXPECT_EQ(rows[3], "\x1b[7msta\x1b[0m");
  // Starting at index 3, only "four" is left, and the rows past the end are empty strings.
  const auto past = MonitorScreen(lines, 3, {10, 4}, "s");
  EXPECT_EQ(past[0], "four");
  EXPECT_EQ(past[1], "");
}

TEST(MonitorViewTest, PaintWritesOnlyTheRowsThatChanged) {
  const std::vector<std::string> before = {"a", "b", "c"};
  // Equal screens give nothing to write.
  EXPECT_EQ(MonitorPaint(before, before), "");
  // Only row 2 changed: the cursor moves to row 2, column 1 (counted from 1), the row is written,
  // attributes are reset and the rest of the line is erased.
  EXPECT_EQ(MonitorPaint(before, {"a", "B", "c"}), "\x1b[2;1HB\x1b[0m\x1b[K");
  // With nothing before, the cursor goes home, the screen is cleared and every row is written at
  // its own position.
  const std::string first = MonitorPaint({}, before);
  EXPECT_THAT(first, StartsWith("\x1b[H\x1b[2J"));
  EXPECT_THAT(first, HasSubstr("\x1b[1;1Ha"));
  EXPECT_THAT(first, HasSubstr("\x1b[3;1Hc"));
}

}  // namespace
}  // namespace dmxhost
