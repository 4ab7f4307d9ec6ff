// The form file: what a hand-edited file may hold, the errors with their lines,
// and a save that replaces the file whole.
#include "kepdmx/form_file.h"
#include "support/case_name.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kepdmx {
namespace {

using ::testing::HasSubstr;

// One refusal case: a label that names the test, the input, and the text the error must begin
// with. The input is a string_view so the NUL cases can pass an explicit length; a plain literal
// would stop at its first NUL.
struct BadForm {
  const char* what;
  std::string_view text;
  const char* message;  // the start of the error
};

// gtest prints a parameter through this overload. Printing only the label keeps the raw NUL and
// non-ASCII bytes of the input out of failure output.
void PrintTo(const BadForm& f, std::ostream* os) {
  *os << f.what;
}

class FormFileErrorTest : public ::testing::TestWithParam<BadForm> {};

// The case passes only when ParseForm throws FormFileError. A normal return falls through to FAIL.
// Any other exception type escapes the catch, and gtest reports it as an error of its own.
TEST_P(FormFileErrorTest, NamesTheFileAndLine) {
  try {
    ParseForm(GetParam().text, "show.toml");
    FAIL() << "no error for " << GetParam().what;
  } catch (const FormFileError& e) {
    // StartsWith rather than equality, because the message may go on after the prefix. For the
    // truncated and duplicate cases the prefix is only "show.toml:3: ", so only the file and line
    // are pinned there.
    EXPECT_THAT(e.what(), ::testing::StartsWith(GetParam().message)) << GetParam().what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormFileErrorTest,
    ::testing::Values(
        BadForm{"unknown key", "[DMX1]\nEnabled = true\nFoo = 1\n",
                "show.toml:3: unknown key \"Foo\" in [DMX1]"},
        BadForm{"key in another letter case", "[DMX1]\nchannels = 1\n",
                "show.toml:2: unknown key \"channels\""},
        BadForm{"array", "[DMX1]\nEnabled = true\nChannels = [1, 2]\n",
                "show.toml:3: Channels holds an array"},
        BadForm{"inline table", "[DMX1]\nChannels = { a = 1 }\n",
                "show.toml:2: Channels holds a table"},
        BadForm{"date", "[DMX1]\n\nStartsync = 1979-05-27\n",
                "show.toml:3: Startsync holds a date"},
        BadForm{"key outside a table", "Channels = 5\n[DMX1]\n",
                "show.toml:1: \"Channels\" stands outside a table"},
        BadForm{"array of tables", "[[DMX1]]\nChannels = 5\n", "show.toml:1: \"DMX1\" is an array"},
        BadForm{"truncated value", "[DMX1]\nEnabled = true\nChannels = ", "show.toml:3: "},
        BadForm{"truncated header", "[DMX1]\nEnabled = true\n[DM", "show.toml:3: "},
        BadForm{"truncated string", "[DMX1]\nEnabled = true\nStartbyte = \"12", "show.toml:3: "},
        BadForm{"key given twice", "[DMX1]\nChannels = 1\nChannels = 2\n", "show.toml:3: "},
        // Text the TOML parser must never see: it trips an assertion on the
        // first and reaches undefined behaviour on some non-ASCII bytes.
        BadForm{"NUL in a table header", std::string_view("[\0]", 3),
                "show.toml:1: a NUL character"},
        BadForm{"NUL in a comment", std::string_view("[DMX1] # \0\n", 11),
                "show.toml:1: a NUL character"},
        BadForm{"noncharacter where a value starts", "[DMX1]\nStartbyte = \xEF\xBB\xBD\n",
                "show.toml:2: only ASCII outside comments"},
        BadForm{"lone lead byte in a string", "[DMX1]\nStartbyte = \"\xC3\"\n",
                "show.toml:2: only ASCII outside comments"},
        BadForm{"code point beyond Unicode in a key", "[DMX1]\nA\xF4\x90\x80\x80 = 1\n",
                "show.toml:2: only ASCII outside comments"},
        BadForm{"well formed UTF-8 in a string", "[DMX1]\nStartbyte = \"B\xC3\xBChne\"\n",
                "show.toml:2: only ASCII outside comments"}),
    kepdmx::test::CaseName());

// The integer kind follows the size of the value. 512 fits 16 bits and reads as int16_t. 40000 is
// over 32767 and becomes int32_t. 5000000000 is over 2147483647 and becomes a double. The quoted
// "12" stays a string.
TEST(FormFileTest, ValuesKeepTheirKindAndTablesTheirOrder) {
  const auto tables = ParseForm(
      "[Zeta]\n"
      "Enabled = true\n"
      "Channels = 512\n"
      "IdleTime = 40000\n"
      "IntervalTime = 5000000000\n"
      "Startsync = 1.5\n"
      "Startbyte = \"12\"\n"
      "[Alpha]\n"
      "Softrepeat = false\n",
      "f.toml");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].name, "Zeta");
  EXPECT_EQ(tables[0].line, 1);
  EXPECT_EQ(tables[1].name, "Alpha");
  EXPECT_EQ(tables[1].line, 8);
  const FormTable& t = tables[0];
  // Find gives a pointer to the entry, so -> reaches the value together with the line its key
  // stood on.
  EXPECT_EQ(t.Find("Enabled")->value, PropertyValue(kepdmx::kTrue));
  EXPECT_EQ(t.Find("Enabled")->line, 2);
  EXPECT_EQ(t.Find("Channels")->value, PropertyValue(std::int16_t{512}));
  EXPECT_EQ(t.Find("IdleTime")->value, PropertyValue(std::int32_t{40000}));
  EXPECT_EQ(t.Find("IntervalTime")->value, PropertyValue(5000000000.0));
  EXPECT_EQ(t.Find("Startsync")->value, PropertyValue(1.5));
  EXPECT_EQ(t.Find("Startbyte")->value, PropertyValue(std::string("12")));
  EXPECT_EQ(t.Find("Startbyte")->line, 7);
  EXPECT_EQ(tables[1].Find("Softrepeat")->value, PropertyValue(kepdmx::kFalse));
}

TEST(FormFileTest, NonAsciiStandsInCommentsAndAsEscapes) {
  const auto tables =
      ParseForm("# B\xC3\xBChne links\n[DMX1] # \"\xC5\x8B\nStartbyte = \"\\u00FC\"\n", "f.toml");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].Find("Startbyte")->value, PropertyValue(std::string("\xC3\xBC")));
}

TEST(FormFileTest, WhatIsWrittenReadsBackTheSame) {
  const std::vector<FormTable> tables{
      {"DMX1",
       0,
       {{"Enabled", kepdmx::kTrue, 0},
        {"Channels", std::int16_t{-5}, 0},
        {"Startsync", std::uint8_t{88}, 0},
        {"IntervalTime", std::int32_t{70000}, 0},
        {"IdleTime", 0.1f, 0},
        {"Interdigit_Time", 2.0, 0},
        {"Startbyte", std::string("say \"hi\"\\\n\t\x01"), 0},
        {"Softrepeat", Bool16(std::int16_t{1}), 0}}},
      {"name with blanks", 0, {{"Automatic_Init", kepdmx::kFalse, 0}}}};
  const std::string text = FormatForm(tables);
  // This pins the exact layout: the header, then one "key = value" line per entry in the given
  // order, with single blanks around '=' and a Boolean written as true.
  EXPECT_THAT(text, HasSubstr("[DMX1]\nEnabled = true\nChannels = -5\nStartsync = 88\n"));
  const auto back = ParseForm(text, "f.toml");
  ASSERT_EQ(back.size(), 2u);
  const FormTable& t = back[0];
  // Keys are compared position by position, which holds only because both the writer and the
  // reader keep entry order.
  ASSERT_EQ(t.entries.size(), tables[0].entries.size());
  for (std::size_t i = 0; i < t.entries.size(); ++i)
    EXPECT_EQ(t.entries[i].key, tables[0].entries[i].key);
  EXPECT_EQ(t.Find("Channels")->value, PropertyValue(std::int16_t{-5}));
  EXPECT_EQ(t.Find("IntervalTime")->value, PropertyValue(std::int32_t{70000}));
  // If the single were widened before writing, the digits would carry its binary error. Since 0.1
  // reads back exactly as the double 0.1, the writer must use the shortest text that names the
  // single.
  EXPECT_EQ(t.Find("IdleTime")->value, PropertyValue(0.1));         // shortest form of the single
  EXPECT_EQ(t.Find("Interdigit_Time")->value, PropertyValue(2.0));  // still a float
  // The quote, backslash, newline, tab and 0x01 control byte all have to be escaped by the writer
  // and unescaped by the reader to come back unchanged.
  EXPECT_EQ(t.Find("Startbyte")->value, PropertyValue(std::string("say \"hi\"\\\n\t\x01")));
  // A raw Boolean other than True or False stays the number it was.
  EXPECT_EQ(t.Find("Softrepeat")->value, PropertyValue(std::int16_t{1}));
  EXPECT_EQ(back[1].name, "name with blanks");
}

// A scratch directory, removed with what is in it.
class ScratchDir {
 public:
  // mkdtemp replaces the X's inside the buffer itself, so the pattern needs a writable buffer.
  // data() on a non-const string gives one.
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "dmxhost-form-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  // Cleanup goes one level deep. Each entry is unlinked, or removed with rmdir when unlink fails,
  // as it does for the subdirectory. Symbolic links are removed themselves, never their targets.
  ~ScratchDir() {
    for (const auto& f : Files()) {
      if (unlink((path_ + "/" + f).c_str()) != 0) rmdir((path_ + "/" + f).c_str());
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // readdir returns entries in no fixed order. Callers therefore compare single-entry lists or
  // counts, or sort first.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The second save writes a different table. Equality with FormatForm(second) shows nothing of the
// first survives, and the single directory entry shows no temporary file was left beside it. The
// 0640 set between the saves must carry over to the replacement.
TEST(FormFileTest, SaveReplacesTheWholeFileAndLeavesNothingBeside) {
  ScratchDir dir;
  const std::string path = dir.path() + "/show.toml";
  const std::vector<FormTable> first{{"DMX1", 0, {{"Channels", std::int16_t{1}, 0}}}};
  const std::vector<FormTable> second{{"DMX2", 0, {{"Channels", std::int16_t{2}, 0}}}};
  WriteFormFile(path, first);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  WriteFormFile(path, second);
  EXPECT_EQ(Slurp(path), FormatForm(second));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"show.toml"});
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

// Empty PropertyValue{} has no text form. The throw must come before the file is opened, so the
// old content stays byte for byte.
TEST(FormFileTest, FailedSaveKeepsTheOldFile) {
  ScratchDir dir;
  const std::string path = dir.path() + "/show.toml";
  const std::vector<FormTable> good{{"DMX1", 0, {{"Channels", std::int16_t{1}, 0}}}};
  WriteFormFile(path, good);

  // A value the file cannot hold fails before the file is touched.
  const std::vector<FormTable> empty{{"DMX1", 0, {{"Channels", PropertyValue{}, 0}}}};
  EXPECT_THROW(WriteFormFile(path, empty), FormFileError);
  EXPECT_EQ(Slurp(path), FormatForm(good));

  // No directory to write the temporary file in.
  const std::string missing = dir.path() + "/no/such/dir/show.toml";
  // The error names the path that was asked for, and the scratch directory afterwards holds only
  // the earlier file.
  try {
    WriteFormFile(missing, good);
    FAIL() << "saved into a missing directory";
  } catch (const FormFileError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith(missing + ": cannot save"));
  }
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"show.toml"});
}

// link is absolute and dangles until the first save creates its target. chain points to
// "link.toml", which resolves against chain's own directory. Saving through either must write the
// target, leave both links in place, and put the temporary file beside the target in elsewhere.
TEST(FormFileTest, SaveWritesThroughSymbolicLinksIntoTheTargetsDirectory) {
  ScratchDir dir;
  ScratchDir elsewhere;
  const std::string target = elsewhere.path() + "/show.toml";
  const std::string link = dir.path() + "/link.toml";
  const std::string chain = dir.path() + "/chain.toml";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);  // dangling until the first save
  ASSERT_EQ(symlink("link.toml", chain.c_str()), 0);    // relative to its own directory
  const std::vector<FormTable> first{{"DMX1", 0, {{"Channels", std::int16_t{1}, 0}}}};
  const std::vector<FormTable> second{{"DMX1", 0, {{"Channels", std::int16_t{2}, 0}}}};
  WriteFormFile(link, first);
  EXPECT_EQ(Slurp(target), FormatForm(first));
  WriteFormFile(chain, second);
  EXPECT_EQ(Slurp(target), FormatForm(second));
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
  ASSERT_EQ(lstat(chain.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(elsewhere.Files(), std::vector<std::string>{"show.toml"});
  // Two entries means just link.toml and chain.toml, with no temporary file. The lstat checks
  // above show neither was turned into a regular file.
  EXPECT_EQ(dir.Files().size(), 2u);
}

// For the link, the message names the resolved FIFO path, not the link. The refusal is therefore
// judged on what the link reaches.
TEST(FormFileTest, SaveRefusesATargetThatIsNoRegularFile) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/fifo.toml";
  const std::string sub = dir.path() + "/sub.toml";
  const std::string link = dir.path() + "/link.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(symlink("fifo.toml", link.c_str()), 0);
  const std::vector<FormTable> form{{"DMX1", 0, {{"Channels", std::int16_t{1}, 0}}}};
  const std::pair<std::string, std::string> cases[] = {
      {fifo, fifo + ": cannot save: " + fifo + " is a FIFO, not a regular file"},
      {sub, sub + ": cannot save: " + sub + " is a directory, not a regular file"},
      {link, link + ": cannot save: " + dir.path() + "/fifo.toml is a FIFO, not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    try {
      WriteFormFile(path, form);
      ADD_FAILURE() << "saved into " << path;
    } catch (const FormFileError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // The FIFO still stands as a FIFO. Three entries, the FIFO, the subdirectory and the link, show
  // that no failed attempt left a temporary file.
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.Files().size(), 3u) << "a temporary file was left";
}

// The temporary file of a save that was cut short (the process killed) carries
// the saving process's id; the next save beside it removes it once that
// process is gone, and leaves those of processes still running.
TEST(FormFileTest, SaveRemovesTemporaryFilesOfEndedSaves) {
  ScratchDir dir;
  // The child ends at once and is reaped, so its pid names a process known to have ended. _exit
  // keeps the child from running the test binary's exit handlers and flushing the parent's
  // buffered output a second time.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  // A temporary name is the target's file name, ".dmxhost-save-", the pid and a suffix. stale
  // matches show.toml with an ended pid and must go. running uses pid 1 and must stay. other has
  // an ended pid but belongs to another target, so it stays too.
  const std::string stale = "show.toml.dmxhost-save-" + std::to_string(ended) + "-a1B2c3";
  const std::string running = "show.toml.dmxhost-save-1-a1B2c3";  // init runs as long as we do
  const std::string other = "other.toml.dmxhost-save-" + std::to_string(ended) + "-a1B2c3";
  // The content is irrelevant; only the names are examined.
  for (const auto& name : {stale, running, other}) std::ofstream(dir.path() + "/" + name) << "[";
  WriteFormFile(dir.path() + "/show.toml", {{"DMX1", 0, {{"Channels", std::int16_t{1}, 0}}}});
  auto files = dir.Files();
  std::sort(files.begin(), files.end());
  // Sorted byte-wise, "other..." comes first, then "show.toml", which is a prefix of the running
  // file's name and so sorts before it.
  EXPECT_EQ(files, (std::vector<std::string>{other, "show.toml", running}));
}

// The message is the path, then "cannot read the file: ", then the system's error text for the
// failed open.
TEST(FormFileTest, MissingFileNamesIt) {
  try {
    ReadFormFile("/nonexistent/show.toml");
    FAIL();
  } catch (const FormFileError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("/nonexistent/show.toml: cannot read the file: "
                                                "No such file or directory"));
  }
}

// What a form file may not be: each is refused with a message naming the file,
// without waiting on it and without reading more than the size limit.
struct NotAForm {
  // make is a plain function pointer, so only lambdas without captures can fill it. It builds the
  // object inside the scratch directory and returns the path to read.
  const char* what;
  std::string (*make)(const std::string& dir);  // the path to read
  const char* message;                          // after "PATH: "
};

void PrintTo(const NotAForm& c, std::ostream* os) {
  *os << c.what;
}

class FormFileTypeTest : public ::testing::TestWithParam<NotAForm> {};

// The message is compared whole: the path, ": ", then the case's text.
TEST_P(FormFileTypeTest, IsRefused) {
  ScratchDir dir;
  const std::string path = GetParam().make(dir.path());
  try {
    ReadFormFile(path);
    FAIL() << "read " << GetParam().what;
  } catch (const FormFileError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": " + GetParam().message);
  }
}

// /dev/zero never reaches an end, so it must be refused by its type before any reading. The
// oversize file is 7 header bytes plus 1 << 20 = 1048576 '#' plus a newline, 1048584 bytes in all,
// just over the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormFileTypeTest,
    ::testing::Values(
        NotAForm{"directory",
                 [](const std::string& dir) {
                   mkdir((dir + "/show.toml").c_str(), 0755);
                   return dir + "/show.toml";
                 },
                 "cannot read the file: a directory, not a regular file"},
        NotAForm{"FIFO",
                 [](const std::string& dir) {
                   mkfifo((dir + "/show.toml").c_str(), 0644);
                   return dir + "/show.toml";
                 },
                 "cannot read the file: a FIFO, not a regular file"},
        NotAForm{"endless device", [](const std::string&) { return std::string("/dev/zero"); },
                 "cannot read the file: a character device, not a regular file"},
        NotAForm{"symbolic link to a directory",
                 [](const std::string& dir) {
                   // "." resolves against the link's own directory, so the link reaches the
                   // scratch directory itself.
                   symlink(".", (dir + "/show.toml").c_str());
                   return dir + "/show.toml";
                 },
                 "cannot read the file: a directory, not a regular file"},
        NotAForm{"file over 1 MiB",
                 [](const std::string& dir) {
                   // After "[DMX1]", everything is one long comment, so the text would parse. The
                   // refusal can only come from the size.
                   std::ofstream(dir + "/show.toml") << "[DMX1]\n"
                                                     << std::string(1 << 20, '#') << "\n";
                   return dir + "/show.toml";
                 },
                 "cannot read the file: larger than 1048576 bytes (1 MiB), the most a TOML file "
                 "may hold"}),
    kepdmx::test::CaseName());

}  // namespace
}  // namespace kepdmx
