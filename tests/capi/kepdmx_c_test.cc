// The C interface through libkepdmx.so on the driver library's default rig: a
// dual card at 256 and a single card at 288.
#include "kepdmx/kepdmx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kepdmx33/kepdmx33.h"

namespace {

using ::testing::HasSubstr;

class CInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared so that a setting from the environment cannot change the rig these tests expect.
    unsetenv("KEPDMX33_CONFIG");
    ASSERT_EQ(kepdmx_open(&host, nullptr), 0) << kepdmx_error_text();
    // A NULL instance name asks the host for its default control.
    ASSERT_EQ(kepdmx_control(host, nullptr, &dmx), 0) << kepdmx_error_text();
  }
  // The host is closed after each test; when a test opens a new host in place of the first, this
  // closes the new one.
  void TearDown() override { kepdmx_close(host); }

  kepdmx_host* host = nullptr;
  kepdmx_dmx* dmx = nullptr;
};

// A form file removed again at the end.
struct FormFile {
  explicit FormFile(const std::string& text) {
    std::string pattern = ::testing::TempDir() + "kepdmx-c-XXXXXX";
    // mkstemp creates a unique empty file by replacing the XXXXXX in pattern; its descriptor is
    // closed at once, because the text is written through an ofstream.
    close(mkstemp(pattern.data()));
    path = pattern;
    std::ofstream(path) << text;
  }
  ~FormFile() { std::remove(path.c_str()); }
  std::string path;
};

TEST_F(CInterfaceTest, EveryFailureGivesItsNumberAndText) {
  char text[64];
  // 513 levels, one more than a universe holds, for the cases that pass too long a frame.
  std::uint8_t levels[513] = {};
  kepdmx_host* none = nullptr;
  FormFile bad("[DMX1]\nAutomatic_Init = false\nChannels = -1\n");
  struct Case {
    const char* what;
    std::function<int()> call;
    int number;
    const char* text;
  };
  // Errors from the control keep their own numbers (6, 9) with "error N:" texts; bad arguments
  // give KEPDMX_E_ARGUMENT and form file problems give KEPDMX_E_FORM.
  const Case cases[] = {
      {"open without a place", [] { return kepdmx_open(nullptr, nullptr); }, KEPDMX_E_ARGUMENT,
       "NULL"},
      {"a NULL control", [] { return kepdmx_autoinit(nullptr); }, KEPDMX_E_ARGUMENT, "NULL"},
      {"a NULL host", [&] { return kepdmx_pump_events(nullptr); }, KEPDMX_E_ARGUMENT, "NULL"},
      {"a universe above the table", [&] { return kepdmx_device_adr(dmx, 16, nullptr); }, 9,
       "error 9: Subscript out of range"},
      {"a negative channel count", [&] { return kepdmx_set_channels(dmx, -1); }, 6,
       "error 6: Overflow"},
      {"a frame too long", [&] { return kepdmx_send_universe(dmx, 0, levels, 513); },
       KEPDMX_E_ARGUMENT, "512"},
      {"no buffer for a text", [&] { return kepdmx_device_name(dmx, 0, nullptr, 8, nullptr); },
       KEPDMX_E_ARGUMENT, "buffer"},
      {"an unknown instance", [&] { return kepdmx_control(host, "nobody", &dmx); },
       KEPDMX_E_ARGUMENT, "nobody"},
      {"an instance name with a space", [&] { return kepdmx_add(host, "two words", nullptr); },
       KEPDMX_E_ARGUMENT, "a name takes"},
      {"an instance index past the end",
       [&] { return kepdmx_instance_name(host, 5, text, sizeof text, nullptr); }, KEPDMX_E_ARGUMENT,
       "no instance 5"},
      {"save without a form file", [&] { return kepdmx_save(host, nullptr); }, KEPDMX_E_FORM,
       "no form file"},
      {"a missing form file",
       [&] { return kepdmx_open_form(&none, "/no/such/show.toml", nullptr); }, KEPDMX_E_FORM,
       "/no/such/show.toml"},
      {"open a form without a path", [&] { return kepdmx_open_form(&none, nullptr, nullptr); },
       KEPDMX_E_ARGUMENT, "NULL"},
      {"a count without a place", [&] { return kepdmx_instance_count(nullptr, nullptr); },
       KEPDMX_E_ARGUMENT, "NULL"},
      {"a channel past the table", [&] { return kepdmx_send(dmx, 16, 0, 1, nullptr); }, 9,
       "error 9: Subscript out of range"},
      {"reading a frame too long", [&] { return kepdmx_receive_universe(dmx, 0, levels, 513); },
       KEPDMX_E_ARGUMENT, "512"},
      {"no levels to send", [&] { return kepdmx_send_universe(dmx, 0, nullptr, 4); },
       KEPDMX_E_ARGUMENT, "NULL"},
      {"an instance without a name", [&] { return kepdmx_add(host, nullptr, nullptr); },
       KEPDMX_E_ARGUMENT, "NULL"},
      {"an instance twice", [&] { return kepdmx_add(host, "DMX1", nullptr); }, KEPDMX_E_ARGUMENT,
       "exists already"},
      {"removing an unknown instance", [&] { return kepdmx_remove(host, "nobody"); },
       KEPDMX_E_ARGUMENT, "nobody"},
      {"saving where no file can be", [&] { return kepdmx_save(host, "/no/such/dir/show.toml"); },
       KEPDMX_E_FORM, "/no/such/dir/show.toml"},
      {"a form the control refuses",
       [&] { return kepdmx_open_form(&none, bad.path.c_str(), nullptr); }, KEPDMX_E_FORM,
       ":3: error 6: Overflow (DMX1.Channels)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.number);
    // The error text is read straight after each call, so it must hold that call's failure and not
    // an earlier one.
    EXPECT_THAT(kepdmx_error_text(), HasSubstr(c.text));
  }
  // No failed open_form may leave a host in its output pointer.
  EXPECT_EQ(none, nullptr);
}

TEST_F(CInterfaceTest, PropertiesReadBackWhatWasSet) {
  EXPECT_EQ(kepdmx_set_channels(dmx, 100), 0);
  EXPECT_EQ(kepdmx_set_startsync(dmx, 120), 0);
  EXPECT_EQ(kepdmx_set_startbyte(dmx, 7), 0);
  EXPECT_EQ(kepdmx_set_idle_time(dmx, 9), 0);
  EXPECT_EQ(kepdmx_set_softrepeat(dmx, KEPDMX_FALSE), 0);
  EXPECT_EQ(kepdmx_set_interdigit_time(dmx, 3), 0);
  EXPECT_EQ(kepdmx_set_automatic_init(dmx, KEPDMX_FALSE), 0);
  int16_t i16 = 0;
  uint8_t u8 = 0;
  EXPECT_EQ(kepdmx_get_channels(dmx, &i16), 0);
  EXPECT_EQ(i16, 100);
  EXPECT_EQ(kepdmx_get_startsync(dmx, &u8), 0);
  EXPECT_EQ(u8, 120);
  EXPECT_EQ(kepdmx_get_startbyte(dmx, &u8), 0);
  EXPECT_EQ(u8, 7);
  EXPECT_EQ(kepdmx_get_idle_time(dmx, &u8), 0);
  EXPECT_EQ(u8, 9);
  EXPECT_EQ(kepdmx_get_softrepeat(dmx, &i16), 0);
  EXPECT_EQ(i16, KEPDMX_FALSE);
  EXPECT_EQ(kepdmx_get_interdigit_time(dmx, &u8), 0);
  EXPECT_EQ(u8, 3);
  EXPECT_EQ(kepdmx_get_automatic_init(dmx, &i16), 0);
  EXPECT_EQ(i16, KEPDMX_FALSE);
  // The period follows the frame the other properties make.
  float ms = 0;
  // Only checked as positive, since its value follows from the other properties rather than being
  // set.
  EXPECT_EQ(kepdmx_package_length(dmx, &ms), 0);
  EXPECT_GT(ms, 0);
  EXPECT_EQ(kepdmx_get_interval_time(dmx, &i16), 0);
  EXPECT_GT(i16, 0);
  EXPECT_EQ(kepdmx_get_enabled(dmx, &i16), 0);
  EXPECT_EQ(i16, KEPDMX_TRUE);

  // Texts are cut to the buffer and report their whole length.
  char path[4] = "###";
  size_t length = 0;
  // The buffer holds 3 characters and a NUL; length still reports the whole path, which is longer
  // than 3.
  EXPECT_EQ(kepdmx_win_sys_path(dmx, path, sizeof path, &length), 0);
  EXPECT_GT(length, 3u);
  EXPECT_EQ(std::string(path).size(), 3u);
  EXPECT_EQ(path[0], '/');
}

TEST_F(CInterfaceTest, AWholeUniverseReachesTheCardInOneCall) {
  std::vector<std::string> boxes;
  int windows = 0;
  // The fixture's host is closed so that a host with callbacks can be opened in its place.
  kepdmx_close(host);
  kepdmx_callbacks callbacks{};
  struct Seen {
    std::vector<std::string>* boxes;
    int* windows;
  } seen{&boxes, &windows};
  // The lambdas capture nothing, so they can convert to C function pointers; they reach the test's
  // counters through the user pointer.
  callbacks.user = &seen;
  callbacks.message_box = [](void* user, const char*, const char* prompt, const char*) {
    static_cast<Seen*>(user)->boxes->push_back(prompt);
  };
  callbacks.info_window = [](void* user, int, const char*, const char* const*, size_t, int) {
    ++*static_cast<Seen*>(user)->windows;
  };
  ASSERT_EQ(kepdmx_open(&host, &callbacks), 0) << kepdmx_error_text();
  ASSERT_EQ(kepdmx_control(host, nullptr, &dmx), 0);

  ASSERT_EQ(kepdmx_autoinit(dmx), 0) << kepdmx_error_text();
  EXPECT_TRUE(boxes.empty());
  // Automatic initialisation reports through info windows here and asks nothing through message
  // boxes.
  EXPECT_GT(windows, 0);
  uint8_t universes = 0;
  EXPECT_EQ(kepdmx_universes_available(dmx, &universes), 0);
  // The dual card gives two universes and the single card one.
  EXPECT_EQ(universes, 3);
  char name[64];
  // Universe index 2 is the single card, which is why its address is 288.
  EXPECT_EQ(kepdmx_device_name(dmx, 2, name, sizeof name, nullptr), 0);
  EXPECT_THAT(name, HasSubstr("7310A"));
  int16_t address = 0;
  EXPECT_EQ(kepdmx_device_adr(dmx, 2, &address), 0);
  EXPECT_EQ(address, 288);

  std::vector<std::uint8_t> levels(512);
  // i * 7 wraps to 8 bits, which gives a varied pattern: i = 40 gives 280, stored as 24.
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(kepdmx_set_enabled(dmx, KEPDMX_TRUE), 0);
  ASSERT_EQ(kepdmx_send_universe(dmx, 0, levels.data(), levels.size()), 0);
  std::vector<std::uint8_t> sent(512);
  // The frame leaves the card later than the call returns, so the last frame at 256 is polled for
  // up to 10 s.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    kdx33_LastFrame(256, 0, sent.data(), nullptr, nullptr);
    if (sent == levels) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sent, levels);

  std::vector<std::uint8_t> read(512, 0xAA);
  // The 0xAA fill shows the call really wrote zeros, since nothing has come in.
  EXPECT_EQ(kepdmx_receive_universe(dmx, 2, read.data(), read.size()), 0);
  EXPECT_EQ(read, std::vector<std::uint8_t>(512, 0));  // nothing received on the A card
}

// With a refresh interval of 30 s only the commit can bring the level out in time.
TEST_F(CInterfaceTest, ACommittedFrameLeavesAtOnceWhateverTheInterval) {
  ASSERT_EQ(kepdmx_autoinit(dmx), 0) << kepdmx_error_text();
  int committed = -1;
  // With the control disabled, commit reports 0 frames, because no refresh is running.
  ASSERT_EQ(kepdmx_set_enabled(dmx, KEPDMX_FALSE), 0);
  EXPECT_EQ(kepdmx_commit_frame(host, &committed), 0);
  EXPECT_EQ(committed, 0);  // no refresh runs
  ASSERT_EQ(kepdmx_set_interval_time(dmx, 30000), 0);
  ASSERT_EQ(kepdmx_set_enabled(dmx, KEPDMX_TRUE), 0);

  // Universe 0, index 3, level 77: the poll below looks for it at sent[3].
  ASSERT_EQ(kepdmx_send(dmx, 0, 3, 77, nullptr), 0);
  EXPECT_EQ(kepdmx_commit_frame(host, &committed), 0);
  // Commit reports the one enabled control whose frame it sent at once, without waiting for the 30
  // s interval.
  EXPECT_EQ(committed, 1);
  std::vector<std::uint8_t> sent(512);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    kdx33_LastFrame(256, 0, sent.data(), nullptr, nullptr);
    if (sent[3] == 77) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sent[3], 77);
  // A NULL host is refused by commit as by the other calls.
  EXPECT_EQ(kepdmx_commit_frame(nullptr, &committed), KEPDMX_E_ARGUMENT);
}

TEST_F(CInterfaceTest, InstancesAreAddedNamedSavedAndRemoved) {
  kepdmx_dmx* stage = nullptr;
  ASSERT_EQ(kepdmx_add(host, "Stage", &stage), 0);
  size_t count = 0;
  EXPECT_EQ(kepdmx_instance_count(host, &count), 0);
  // The count is 2: the new Stage and the DMX1 instance that the host already had.
  EXPECT_EQ(count, 2u);
  // 8 characters are enough for "Stage" and its NUL, so the name is not cut and length is 5.
  char name[8];
  size_t length = 0;
  EXPECT_EQ(kepdmx_instance_name(host, 1, name, sizeof name, &length), 0);
  EXPECT_STREQ(name, "Stage");
  EXPECT_EQ(length, 5u);
  kepdmx_dmx* found = nullptr;
  EXPECT_EQ(kepdmx_control(host, "Stage", &found), 0);
  // Looking the instance up by name returns the same handle that kepdmx_add gave.
  EXPECT_EQ(found, stage);

  // Stored without the automatic initialisation, so that loading is quick.
  ASSERT_EQ(kepdmx_set_automatic_init(stage, KEPDMX_FALSE), 0);
  FormFile form("");
  // Stage is saved before it is removed, so the file holds both instances.
  ASSERT_EQ(kepdmx_save(host, form.path.c_str()), 0) << kepdmx_error_text();
  EXPECT_EQ(kepdmx_remove(host, "Stage"), 0);
  EXPECT_EQ(kepdmx_instance_count(host, &count), 0);
  EXPECT_EQ(count, 1u);

  kepdmx_host* loaded = nullptr;
  ASSERT_EQ(kepdmx_open_form(&loaded, form.path.c_str(), nullptr), 0) << kepdmx_error_text();
  EXPECT_EQ(kepdmx_instance_count(loaded, &count), 0);
  EXPECT_EQ(count, 2u);
  // A host opened from a form file saves back to that file when given a NULL path; the fixture's
  // host, with no file, is refused this.
  EXPECT_EQ(kepdmx_save(loaded, nullptr), 0) << kepdmx_error_text();
  kepdmx_close(loaded);
}

}  // namespace
