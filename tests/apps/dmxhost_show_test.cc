// The show commands as a user runs them: the real dmxhost on the driver
// library's default rig, by script. What the cards transmitted is read back
// from recordings, which hold every frame in order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/dmxhost_child.h"
#include "recording_file.h"

namespace {

using dmxhost::ReadRecording;
using dmxhost::RecordedFrame;
using dmxhost_test::Result;
using dmxhost_test::RunDmxhost;
using dmxhost_test::Scratch;
using ::testing::HasSubstr;

// Commits drive the refresh; its own ticks come once a second at most, so
// the frames a script or a playback commits are the only ones.
const char* const kCommitForm = "[DMX1]\nIntervalTime = 1000\nAutomatic_Init = false\n";

struct Frame {
  double time;
  std::array<std::uint8_t, 512> levels;
};

// Each universe's frames with all their levels.
std::map<int, std::vector<Frame>> Unfold(const std::vector<RecordedFrame>& recorded) {
  std::map<int, std::vector<Frame>> out;
  std::map<int, std::array<std::uint8_t, 512>> levels;
  for (const RecordedFrame& f : recorded) {
    auto& l = levels[f.universe];
    for (const auto& [channel, level] : f.changes) l[channel] = level;
    out[f.universe].push_back(Frame{f.time, l});
  }
  return out;
}

// One slot's level in each frame.
std::vector<int> Slot(const std::vector<Frame>& frames, int slot) {
  std::vector<int> out;
  for (const Frame& f : frames) out.push_back(f.levels[static_cast<std::size_t>(slot - 1)]);
  return out;
}

TEST(DmxhostShowTest, SetPutsItsLevelsIntoTheFramesTransmitted) {
  Scratch scratch;
  const std::string form = scratch.Write("form.toml", kCommitForm);
  const std::string out = scratch.File("out.rec");
  const std::string in = scratch.File("in.rec");
  const Result r = RunDmxhost({form},
                              "Autoinit\n"
                              "record " +
                                  out +
                                  " 0 2\n"
                                  "set 0 1-3@255,5@50% 10@full 2@off\n"
                                  "set 2 512@7 *@1 511@9\n"
                                  "Send 2 0 3\n"
                                  "input 1 511 40 41\n"
                                  "record " +
                                  in +
                                  " in 1 for 0.2\n"
                                  "wait jobs\n"  // the input's recording; the output's runs on
                                  "jobs\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("\n[1] record " + out + ": output of universes 0 2\n"));
  EXPECT_THAT(r.output, HasSubstr("\n[1] record " + out + ": output of universes 0 2  ("));
  // The end of the script stops the output's recording.
  EXPECT_THAT(r.output, ::testing::ContainsRegex("recorded [0-9]+ frames into " + out + "\n"));

  auto frames = Unfold(ReadRecording(out));
  ASSERT_FALSE(frames[0].empty()) << r.output;
  ASSERT_FALSE(frames[2].empty()) << r.output;
  const auto& u0 = frames[0].back().levels;
  EXPECT_EQ((std::vector<int>(u0.begin(), u0.begin() + 11)),
            (std::vector<int>{255, 0, 255, 0, 128, 0, 0, 0, 0, 255, 0}));
  const auto& u2 = frames[2].back().levels;
  EXPECT_EQ(u2[0], 3);  // the control's channel 0: slot 1
  EXPECT_EQ(u2[1], 1);
  EXPECT_EQ(u2[510], 9);
  EXPECT_EQ(u2[511], 1);

  auto input = Unfold(ReadRecording(in));
  ASSERT_FALSE(input[1].empty()) << r.output;
  EXPECT_EQ(input[1].back().levels[510], 40);
  EXPECT_EQ(input[1].back().levels[511], 41);
  EXPECT_EQ(input.size(), 1u);
}

// A fade moves through the levels between, step by step, while commands run:
// a set takes one of its slots, a second fade takes over another from where
// the first has brought it.
TEST(DmxhostShowTest, AFadeStepsToItsTargetWhileCommandsRun) {
  Scratch scratch;
  const std::string form = scratch.Write("form.toml", kCommitForm);
  const std::string rec = scratch.File("fade.rec");
  const Result r = RunDmxhost({form},
                              "Autoinit\n"
                              "set 0 1@0 2@0 3@200\n"
                              "record " +
                                  rec +
                                  " 0 for 2.2\n"
                                  "fade 0 1@250 2@100 3@0 in 1\n"
                                  "wait 0.5\n"
                                  "jobs\n"
                                  "set 0 2@250\n"
                                  "fade 0 1@0 over 1\n"
                                  "wait jobs\n"
                                  "jobs\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("[2] fade 0 1@250 2@100 3@0 in 1 s\n"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "\\[2\\] fade 0 1@250 2@100 3@0 in 1 s  \\([1-9][0-9]%\\)\n"));
  EXPECT_THAT(r.output, HasSubstr("[3] fade 0 1@0 over 1 s\n"));
  EXPECT_THAT(r.output, HasSubstr("\nno jobs\n"));

  const auto frames = Unfold(ReadRecording(rec))[0];
  ASSERT_GT(frames.size(), 40u) << r.output;
  // Slot 3 alone: down from 200 to 0 in about a second, in many steps.
  const auto three = Slot(frames, 3);
  EXPECT_EQ(three.back(), 0);
  EXPECT_TRUE(std::is_sorted(three.rbegin(), three.rend()));
  std::vector<int> between;
  for (int level : three) {
    if (level > 0 && level < 200) between.push_back(level);
  }
  EXPECT_GE(std::unique(between.begin(), between.end()) - between.begin(), 20);
  double started = 0;
  double ended = 0;
  for (const auto& f : frames) {
    if (f.levels[2] < 200 && started == 0) started = f.time;
    if (f.levels[2] == 0 && ended == 0) ended = f.time;
  }
  EXPECT_NEAR(ended - started, 1.0, 0.3);

  // Slot 1 rises, then falls to 0 from where it was, never jumping.
  const auto one = Slot(frames, 1);
  const auto peak = std::max_element(one.begin(), one.end());
  EXPECT_GT(*peak, 60);
  EXPECT_LT(*peak, 250);
  EXPECT_TRUE(std::is_sorted(one.begin(), peak + 1));
  EXPECT_TRUE(std::is_sorted(one.rbegin(), std::make_reverse_iterator(peak)));
  EXPECT_EQ(one.back(), 0);
  for (std::size_t k = 1; k < one.size(); ++k) {
    EXPECT_LE(std::abs(one[k] - one[k - 1]), 60) << "frame " << k;
  }
  // Slot 2 was the set's from then on.
  const auto two = Slot(frames, 2);
  const auto taken = std::find(two.begin(), two.end(), 250);
  ASSERT_NE(taken, two.end());
  EXPECT_TRUE(std::all_of(taken, two.end(), [](int level) { return level == 250; }));
  EXPECT_GT(*std::max_element(two.begin(), taken), 10);
}

// What one run recorded, another plays back while recording again: every
// frame of each universe comes again, in order, with its levels, at about its
// time.
TEST(DmxhostShowTest, APlaybackTransmitsTheFramesRecorded) {
  Scratch scratch;
  const std::string form = scratch.Write("form.toml", kCommitForm);
  const std::string first = scratch.File("first.rec");
  const std::string second = scratch.File("second.rec");
  const Result r1 = RunDmxhost({form},
                               "Autoinit\n"
                               "record " +
                                   first +
                                   " 0 2\n"
                                   "set 0 1@10 2@20\n"
                                   "wait 0.15\n"
                                   "set 2 1-4@77\n"
                                   "wait 0.15\n"
                                   "fade 0 1@200 5@90 in 1\n"
                                   "wait 0.4\n"
                                   "set 2 1@0\n"
                                   "wait 0.8\n"
                                   "set 0 *@0\n"
                                   "wait 0.2\n");
  ASSERT_EQ(r1.status, 0) << r1.output;
  const auto recorded = Unfold(ReadRecording(first));

  const Result r2 = RunDmxhost({form},
                               "Autoinit\n"
                               "record " +
                                   second +
                                   " 0 2 for 3\n"
                                   "play " +
                                   first +
                                   "\n"
                                   "wait jobs\n");
  ASSERT_EQ(r2.status, 0) << r2.output;
  EXPECT_THAT(r2.output, HasSubstr("\n[2] play " + first + "\n"));
  const auto played = Unfold(ReadRecording(second));

  for (const int universe : {0, 2}) {
    SCOPED_TRACE("universe " + std::to_string(universe));
    const std::vector<Frame>& want = recorded.at(universe);
    const std::vector<Frame>& got = played.at(universe);
    ASSERT_GT(want.size(), 30u);
    // Besides, a frame of the refresh's own (a keep-alive) may come; it repeats
    // the levels before it (all 0 before the playback).
    const std::array<std::uint8_t, 512> none{};
    std::size_t j = 0;
    int extras = 0;
    std::vector<std::size_t> matched;
    for (std::size_t i = 0; i < want.size(); ++i) {
      while (j < got.size() && got[j].levels != want[i].levels &&
             got[j].levels == (j > 0 ? got[j - 1].levels : none)) {
        ++j;
        ++extras;
      }
      ASSERT_LT(j, got.size()) << "frame " << i << " of " << want.size() << " never came";
      ASSERT_TRUE(got[j].levels == want[i].levels) << "frame " << i << " differs";
      matched.push_back(j++);
    }
    EXPECT_LE(extras, 2);
    // The times: each frame's distance from the one before within a frame time
    // as a rule (the median), and from the first within a second however
    // loaded the machine.
    std::vector<double> gapErrors;
    for (std::size_t i = 1; i < want.size(); ++i) {
      const double wantGap = want[i].time - want[i - 1].time;
      const double gotGap = got[matched[i]].time - got[matched[i - 1]].time;
      gapErrors.push_back(std::abs(gotGap - wantGap));
      const double shift =
          (got[matched[i]].time - got[matched[0]].time) - (want[i].time - want[0].time);
      EXPECT_LT(std::abs(shift), 1.0) << "frame " << i;
    }
    std::nth_element(gapErrors.begin(), gapErrors.begin() + gapErrors.size() / 2, gapErrors.end());
    EXPECT_LT(gapErrors[gapErrors.size() / 2], 0.023);
  }
}

TEST(DmxhostShowTest, APlaybackLoopsUntilStoppedAndABadOneNeverStarts) {
  Scratch scratch;
  const std::string form = scratch.Write("form.toml", kCommitForm);
  const std::string head = "dmxhost-recording 1\n";
  const std::string loop =
      scratch.Write("loop.rec", head + "0.1 0 0 512 1=10\n0.2 0 0 512 1=20\n0.3 0 0 512 1=30\n");
  const std::string bad = scratch.Write("bad.rec", head + "0 0 0 512 1=10\n0.1 0 0 512 1=300\n");
  const std::string far = scratch.Write("far.rec", head + "0 0 0 512\n0 5 0 512 1=1\n");
  const std::string none = scratch.Write("none.rec", head + "# nothing\n");
  const std::string out = scratch.File("out.rec");
  const Result r = RunDmxhost({"--keep-going", form},
                              "Autoinit\n"
                              "play " +
                                  bad +
                                  "\n"
                                  "play " +
                                  far +
                                  "\n"
                                  "play " +
                                  none +
                                  "\n"
                                  "play " +
                                  loop +
                                  " again\n"
                                  "record " +
                                  out +
                                  " 0 for 1.3\n"
                                  "play " +
                                  loop +
                                  " --loop\n"
                                  "wait jobs\n"  // the recording
                                  "jobs\n"
                                  "stop 9\n"
                                  "stop\n"
                                  "jobs\n"
                                  "fade 0 1@1 in x\n"
                                  "fade 0 1@1 at 1\n"
                                  "record /nonexistent/x.rec 0\n");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("stdin:2: error: " + bad +
                                  ":3: the level \"300\" is not a whole number in 0..255\n"));
  EXPECT_THAT(r.output, HasSubstr("stdin:3: error: " + far +
                                  ": universe 5 has no card (FindCards or Autoinit finds them)\n"));
  EXPECT_THAT(r.output, HasSubstr("stdin:4: error: " + none + " holds no frames\n"));
  EXPECT_THAT(r.output, HasSubstr("stdin:5: error: usage: play FILE [--loop]\n"));
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex("\\[2\\] play " + loop +
                                       " --loop  \\([0-9.]+ s of 0.4 s, pass [2-9]\\)\n"));
  EXPECT_THAT(r.output, HasSubstr("stdin:10: error: no job 9 (jobs lists them)\n"));
  EXPECT_THAT(r.output, HasSubstr("\n[2] stopped: play " + loop + " --loop\nno jobs\n"));
  EXPECT_THAT(r.output, HasSubstr("stdin:13: error: SECONDS must be a number"));
  EXPECT_THAT(r.output, HasSubstr("stdin:14: error: usage: fade UNIVERSE"));
  EXPECT_THAT(r.output,
              HasSubstr("stdin:15: error: cannot write /nonexistent/x.rec: No such file"));

  // Slot 1 over the frames: from the first frame's time on, the three levels
  // again and again.
  const auto frames = Unfold(ReadRecording(out))[0];
  ASSERT_FALSE(frames.empty()) << r.output;
  EXPECT_GT(frames.front().time, 0.07);
  std::vector<int> levels = Slot(frames, 1);
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  ASSERT_GE(levels.size(), 9u) << r.output;
  EXPECT_EQ(std::vector<int>(levels.begin(), levels.begin() + 9),
            (std::vector<int>{10, 20, 30, 10, 20, 30, 10, 20, 30}));
}

}  // namespace
