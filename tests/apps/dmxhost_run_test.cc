// dmxhost as a user runs it: the real program with the real driver library on
// its default rig, commands from a script on standard input or in a file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Result {
  int status = -1;     // exit status
  std::string output;  // standard output and error, as they came
};

// Runs dmxhost with args, input on its standard input, and env set on top of a
// driver configuration that is left unset (the default rig).
Result RunDmxhost(const std::vector<std::string>& args, const std::string& input,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    unsetenv("KEPDMX33_CONFIG");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(DMXHOST_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(DMXHOST_PROGRAM, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // Scripts are far smaller than a pipe's buffer: write all, then read.
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {};
  close(in[1]);
  Result r;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = ::testing::TempDir() + "dmxhost-run-XXXXXX";
    dir_ = mkdtemp(pattern.data());
  }
  ~Scratch() {
    for (const auto& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // A file in the directory (written when text is given).
  std::string File(const std::string& name, const std::string* text = nullptr) {
    const std::string path = dir_ + "/" + name;
    files_.push_back(path);
    if (text != nullptr) std::ofstream(path) << *text;
    return path;
  }
  std::string Write(const std::string& name, const std::string& text) { return File(name, &text); }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

const char* const kStatusLines[] = {
    " 0                    KEP 7310D2/ 16MHz    Adr.:  256      OK",
    " 1                    KEP 7310D2/ 16MHz    Adr.:  256      OK",
    " 2                    KEP 7310A / 12MHz    Adr.:  288      OK",
};

TEST(DmxhostRunTest, MainJobInitialisesTheDefaultRigAndTransmitsLevels) {
  Scratch scratch;
  const std::string form = scratch.Write("show.toml", Slurp(DMXHOST_EXAMPLE_FORM));
  const Result r = RunDmxhost({form},
                              "Send 0 10 255\n"
                              "Send 2 0 7\n"
                              "wait 0.3\n"
                              "frames\n"
                              "levels out 0\n"
                              "save\n");
  ASSERT_EQ(r.status, 0) << r.output;

  // The last picture of the info window: the version caption over exactly the
  // three status lines, OK enabled; then the window closes by itself.
  const auto lines = Lines(r.output);
  std::size_t caption = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("| Tandeko Steuerelement Version 0.15.7 ") == 0) caption = i;
  }
  ASSERT_LT(caption, lines.size()) << r.output;
  std::vector<std::string> status;
  std::size_t end = caption + 2;
  for (; end < lines.size() && lines[end].rfind("+-", 0) != 0; ++end) {
    if (lines[end].find("Adr.:") != std::string::npos) status.push_back(lines[end]);
  }
  ASSERT_EQ(status.size(), 3u) << r.output;
  for (int i = 0; i < 3; ++i) EXPECT_THAT(status[i], HasSubstr(kStatusLines[i]));
  EXPECT_THAT(r.output, HasSubstr("[ OK ] (focus)"));
  EXPECT_THAT(lines.at(end + 1), "(window \"Tandeko Steuerelement Version 0.15.7\" closed)");

  // The levels reach the frames of the cards behind universes 0 and 2.
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "card 0 at 256: .*\n  universe 0: [1-9][0-9]* frames, start code 0, "
                            "512 slots: 0 0 0 0 0 0 0 0 0 0 255 0 "));
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "card 1 at 288: .*\n  universe 0: [1-9][0-9]* frames, start code 0, "
                            "512 slots: 7 0 "));
  EXPECT_THAT(r.output, HasSubstr("\n   0:   .   .   .   .   .   .   .   .   .   . 255   .   ."));

  // Saved after the load: Automatic_Init has done its work once.
  EXPECT_EQ(Slurp(form),
            "# dmxhost form: one table per DMX instance, one line per stored property.\n"
            "\n[DMX1]\nEnabled = true\nChannels = 512\nStartsync = 88\nStartbyte = 0\n"
            "IdleTime = 0\nSoftrepeat = true\nInterdigit_Time = 0\nIntervalTime = 50\n"
            "Automatic_Init = false\n");
}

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
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_THAT(first.output, HasSubstr("(beep)\n"));  // Startsync 10 is raised to 64
  EXPECT_THAT(first.output, HasSubstr("100\n64\n"));

  const std::string script =
      scratch.Write("check.txt", "Channels\nStartsync\nIntervalTime\nSoftrepeat\nAutomatic_Init\n");
  const Result second = RunDmxhost({"--script", script, form}, "");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_THAT(second.output, HasSubstr("100\n64\n60\nFalse\nFalse\n"));
  EXPECT_THAT(second.output, Not(HasSubstr("(beep)")));
}

TEST(DmxhostRunTest, InstancesShareSettingsButNotTheirEnabledState) {
  Scratch scratch;
  const std::string form = scratch.File("two.toml");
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
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("\n7\n"));     // Channels, set on DMX2, read on DMX1
  EXPECT_THAT(r.output, HasSubstr("\nTrue\n"));  // DMX1 stays enabled
  EXPECT_THAT(r.output, HasSubstr("DMX2: face [DMX/0.15] red"));
  EXPECT_THAT(r.output, HasSubstr("* DMX1  run mode, enabled"));
  EXPECT_THAT(r.output, Not(HasSubstr("DMX2  run mode")));
  const std::string saved = Slurp(form);
  EXPECT_THAT(saved, HasSubstr("[DMX1]\nEnabled = true\nChannels = 7\n"));
  EXPECT_THAT(saved, HasSubstr("[DMX2]\nEnabled = false\nChannels = 7\n"));
}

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
  const std::string form =
      scratch.Write("form.toml", "[DMX1]\nSoftrepeat = false\nAutomatic_Init = false\n");
  const Result r =
      RunDmxhost({form}, "Autoinit\nSend 0 1 9\nwait 0.3\nframes\n", {{"KEPDMX33_CONFIG", config}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "  universe 0: [0-9]+ frames.*\n    out: E1.31 7 -> 127.0.0.1:5568; "
                            "[1-9][0-9]* frames sent in [1-9][0-9]* packets"));
  EXPECT_THAT(r.output, ::testing::ContainsRegex(
                            "  universe 1: .*\n    in: E1.31 9; 0 packets received, 0 dropped, "
                            "0 malformed; no source yet\n"));
}

TEST(DmxhostRunTest, MessageBoxesAreShownAndAnsweredInAScript) {
  Scratch scratch;
  const std::string noCards = scratch.Write("none.toml", "");
  const Result r = RunDmxhost({}, "Autoinit\necho done\n", {{"KEPDMX33_CONFIG", noCards}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output,
              ::testing::ContainsRegex(
                  "\\+-- KEPDMX V0.15.7 -+\\+\n\\| Keine Karte gefunden! \\|\n.*\\[ OK \\]"));
  EXPECT_THAT(r.output, HasSubstr("(message box answered OK)\ndone\n"));
}

struct ExitCase {
  const char* what;
  std::vector<std::string> args;  // "FORM" stands for the case's form file
  const char* form;               // text of the form file, or null for none
  const char* script;
  int status;
  const char* shown;     // in the output
  const char* notShown;  // not in the output, or null
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.what;
}

class DmxhostExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DmxhostExitTest, StatusAndMessage) {
  const ExitCase& c = GetParam();
  Scratch scratch;
  std::vector<std::string> args;
  for (const auto& a : c.args) {
    args.push_back(a == "FORM" ? (c.form ? scratch.Write("f.toml", c.form) : scratch.File("f.toml"))
                               : a);
  }
  const Result r = RunDmxhost(args, c.script);
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_THAT(r.output, HasSubstr(c.shown));
  if (c.notShown != nullptr) {
    EXPECT_THAT(r.output, Not(HasSubstr(c.notShown)));
  }
}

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
                 "/nonexistent/f.toml: cannot open",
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
                 "Tandeko"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

}  // namespace
