// The recording file: what the writer puts in it, and what the reader takes
// from it or refuses, with the line.
#include "recording_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_error.h"

namespace dmxhost {
namespace {

using Changes = std::vector<std::pair<std::uint16_t, std::uint8_t>>;

// Slurp reads the whole file into one string, so the test can compare the writer's output byte for
// byte.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecordingFileTest : public ::testing::Test {
 protected:
  // Each test ends by deleting its recording, so the next test never reads an old file; the result
  // of std::remove is ignored, so a test that made no file still tears down quietly.
  void TearDown() override { std::remove(path_.c_str()); }
  // The process id in the name keeps two runs of this test binary at once from sharing one file.
  const std::string path_ =
      ::testing::TempDir() + "recording_file_test_" + std::to_string(getpid()) + ".rec";
};

TEST_F(RecordingFileTest, WritesEachFramesChangesAndReadsThemBack) {
  std::array<std::uint8_t, kSlots> a{};
  std::array<std::uint8_t, kSlots> b{};
  a[0] = 255;
  a[19] = 128;
  {
    // The writer lives in its own block, so it is destroyed and its file closed before Slurp reads
    // the file.
    RecordingWriter writer(path_, "output of universe 0");
    // A time of 0.0000004 is written with six decimals, as 0.000000, and slots are written
    // one-based: a[0] and a[19] come out as 1=255 and 20=128.
    writer.Frame(0.0000004, 0, 0, 512, a);
    // The start code 0x17 is written in decimal as 23, and this all-zero frame on universe 2
    // carries no SLOT=LEVEL pairs.
    writer.Frame(0.000031, 2, 0x17, 24, b);
    // This line has no pairs even though the universe 2 frame came between, so the changes are not
    // taken against the line just before.
    writer.Frame(0.022727, 0, 0, 512, a);  // no change
    a[0] = 0;
    a[511] = 1;
    // Only slot 1 (now 0) and slot 512 (now 1) differ from the last universe 0 frame, and the
    // early time is written as 0.022727.
    writer.Frame(0.0227, 0, 0, 512, a);  // a time before the last is held to it
    // The newline inside the comment is written as a space, so the comment stays on one line.
    writer.Comment("two\nlines");
    writer.Flush();
    // frames() counts all four Frame calls, the one with no changes among them.
    EXPECT_EQ(writer.frames(), 4u);
  }
  EXPECT_EQ(Slurp(path_),
            "dmxhost-recording 1\n"
            "# output of universe 0\n"
            "0.000000 0 0 512 1=255 20=128\n"
            "0.000031 2 23 24\n"
            "0.022727 0 0 512\n"
            "0.022727 0 0 512 1=0 512=1\n"
            "# two lines\n");

  // Reading turns the one-based slots of the file back into zero-based indices: 1=255 becomes {0,
  // 255}.
  const std::vector<RecordedFrame> frames = ReadRecording(path_);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].changes, (Changes{{0, 255}, {19, 128}}));
  // line is the number of the frame's line in the file: the header is 1, the comment 2, the first
  // frame 3.
  EXPECT_EQ(frames[0].line, 3);
  EXPECT_EQ(frames[1].universe, 2);
  EXPECT_EQ(frames[1].startCode, 0x17);
  EXPECT_EQ(frames[1].slotCount, 24);
  EXPECT_TRUE(frames[2].changes.empty());
  // The held time reads back as 0.022727, not as the 0.0227 that was passed to Frame.
  EXPECT_DOUBLE_EQ(frames[3].time, 0.022727);
  EXPECT_EQ(frames[3].changes, (Changes{{0, 0}, {511, 1}}));
}

TEST_F(RecordingFileTest, TakesCommentsBlankLinesAndCarriageReturns) {
  // The header ends in CR LF, a blank line, an indented comment, runs of spaces and tabs between
  // fields, and a line of only whitespace all appear here, and none of them is refused.
  std::istringstream in(
      "dmxhost-recording 1\r\n\n  # a note\r\n0.5\t1  0 512   3=4\r\n\t\n1 1 0 512\n");
  const auto frames = ParseRecording(in, "x.rec");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].line, 4);
  EXPECT_EQ(frames[0].changes, (Changes{{2, 4}}));
  EXPECT_DOUBLE_EQ(frames[1].time, 1.0);
  std::istringstream headerOnly("dmxhost-recording 1\n");
  // A header with no frames gives an empty list, not an error.
  EXPECT_TRUE(ParseRecording(headerOnly, "x.rec").empty());
}

TEST_F(RecordingFileTest, RefusesABadLineWithItsNumber) {
  const std::string head = "dmxhost-recording 1\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", "x.rec:1: the file is empty, not a dmxhost recording"},
      {"dmxhost-recording\n", "x.rec:1: not a dmxhost recording: its first line is not"},
      {"# dmxhost-recording 1\n", "x.rec:1: not a dmxhost recording"},
      {"dmxhost-recording 2\n",
       "x.rec:1: version 2 of the recording format is not known (this dmxhost reads 1)"},
      {head + "0 0 0\n", "x.rec:2: a frame is TIME UNIVERSE START-CODE SLOTS [SLOT=LEVEL ...]"},
      {head + "-1 0 0 512\n", "x.rec:2: the time \"-1\" is not a number of seconds"},
      {head + "1e3 0 0 512\n", "x.rec:2: the time \"1e3\" is not a number of seconds"},
      {head + "1.2.3 0 0 512\n", "x.rec:2: the time \"1.2.3\" is not a number of seconds"},
      {head + "1 0 0 512\n# c\n0.5 0 0 512\n",
       "x.rec:4: the time 0.5 is before the time of the frame before (1.000000)"},
      {head + "0 16 0 512\n", "x.rec:2: the universe \"16\" is not a whole number in 0..15"},
      {head + "0 0 256 512\n", "x.rec:2: the start code \"256\" is not a whole number in 0..255"},
      {head + "0 0 0 0\n", "x.rec:2: the slot count \"0\" is not a whole number in 1..512"},
      {head + "0 0 0 513\n", "x.rec:2: the slot count \"513\" is not a whole number in 1..512"},
      {head + "0 0 0 512 5\n", "x.rec:2: \"5\" is not SLOT=LEVEL"},
      {head + "0 0 0 512 0=5\n", "x.rec:2: the slot \"0\" is not a whole number in 1..512"},
      {head + "0 0 0 512 513=5\n", "x.rec:2: the slot \"513\" is not a whole number in 1..512"},
      {head + "0 0 0 512 5=256\n", "x.rec:2: the level \"256\" is not a whole number in 0..255"},
      {head + "0 0 0 512 5=\n", "x.rec:2: the level \"\" is not a whole number in 0..255"},
      {head + "0 0 0 512 5=1 5=2\n",
       "x.rec:2: slot 5 comes after slot 5: the slots of a frame ascend"},
      {head + "0 0 0 512 6=1 5=2\n",
       "x.rec:2: slot 5 comes after slot 6: the slots of a frame ascend"},
      {head + "0 0 0 512 " + std::string(9000, '1') + "\n",
       "x.rec:2: the line is longer than 8192 characters"},
  };
  // Every case must throw HostError, and a parse that returns is reported as a failure.
  for (const auto& [text, message] : cases) {
    // The trace is cut to 80 characters because one case is a line of over 9000 characters.
    SCOPED_TRACE(text.substr(0, 80));
    std::istringstream in(text);
    try {
      ParseRecording(in, "x.rec");
      ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
      // Only the start of each message is checked, so a message may say more after the text given.
      EXPECT_THAT(e.what(), ::testing::StartsWith(message));
    }
  }
}

TEST_F(RecordingFileTest, ReadsOnlyARegularFileThatIsThere) {
  // A directory is refused even though it exists, since only a regular file is read.
  EXPECT_THROW(ReadRecording(::testing::TempDir()), HostError);
  try {
    ReadRecording(path_ + ".none");
    ADD_FAILURE() << "no error";
  } catch (const HostError& e) {
    // The message for a missing file names the path and then the system's reason.
    EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot read " + path_ + ".none: No such file"));
  }
  // The writer throws as soon as it is built if its file cannot be created.
  EXPECT_THROW(RecordingWriter("/nonexistent/dir/x.rec", ""), HostError);
}

}  // namespace
}  // namespace dmxhost
