// The ready host over the default rig of virtual cards in process, with the
// manual timer: instances, form files, callbacks and the info window.
#include "kepdmx/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card/latest_frame_sink.h"
#include "kepdmx/error.h"
#include "kepdmx/form_file.h"
#include "rig/rig.h"
#include "support/manual_timer.h"
#include "support/rig_driver.h"

namespace kepdmx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A form file that the test removes again.
class FormFile {
 public:
  // mkstemp creates a unique empty file. Its descriptor is closed at once and the file is
  // rewritten through ofstream. An empty text leaves an empty file, which the tests use as a save
  // target.
  explicit FormFile(const std::string& text = "") {
    std::string pattern = ::testing::TempDir() + "kepdmx-host-XXXXXX";
    const int fd = mkstemp(pattern.data());
    close(fd);
    path_ = pattern;
    std::ofstream(path_) << text;
  }
  ~FormFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  // Reads the file as it stands now, so it shows what a later Save wrote.
  std::string Text() const {
    std::ostringstream out;
    out << std::ifstream(path_).rdbuf();
    return out.str();
  }

 private:
  std::string path_;
};

// Members are built in declaration order. rig has to come before driver, which takes *rig, and
// runtime after driver, timer and sysdir. frames is initialised before the constructor body runs,
// so AddSinkToAll receives a live sink.
class HostTest : public ::testing::Test {
 protected:
  HostTest() : rig(kepdmx33::Rig::DefaultRig()), driver(*rig), runtime(driver, timer, sysdir) {
    rig->AddSinkToAll(frames);
  }

  // What the callbacks heard, one line each.
  HostOptions Recording() {
    // Every callback appends to heard or views in call order, so tests can check both the sequence
    // and the wording. The optional third message-box argument is ignored.
    HostOptions options;
    options.callbacks.messageBox = [this](std::string_view instance, std::string_view prompt,
                                          std::optional<std::string_view>) {
      heard.push_back("box " + std::string(instance) + ": " + std::string(prompt));
    };
    options.callbacks.beep = [this] { heard.push_back("beep"); };
    options.callbacks.propertyChanged = [this](std::string_view instance,
                                               std::string_view property) {
      heard.push_back("changed " + std::string(instance) + "." + std::string(property));
    };
    options.callbacks.infoWindow = [this](const InfoWindowView& view) { views.push_back(view); };
    return options;
  }

  std::unique_ptr<kepdmx33::Rig> rig;
  RigDriver driver;
  ManualTimer timer;
  FixedSystemDirectory sysdir;
  Runtime runtime;
  std::shared_ptr<kepdmx33::LatestFrameSink> frames = std::make_shared<kepdmx33::LatestFrameSink>();
  std::vector<std::string> heard;
  std::vector<InfoWindowView> views;
};

TEST_F(HostTest, ANewHostHasOneInstanceWithDefaultsInRunMode) {
  Host host(runtime, HostOptions{});
  EXPECT_THAT(host.names(), ElementsAre("DMX1"));
  EXPECT_EQ(&host.control(), &host.control("DMX1"));
  EXPECT_EQ(host.control().Channels(), 512);
  EXPECT_EQ(host.control().Enabled(), kTrue);
  EXPECT_TRUE(host.formPath().empty());
  EXPECT_FALSE(host.infoWindow().open);
  host.control().Enabled(kTrue);
  // Before this call the timer held no active request; the run-mode host now holds exactly one.
  EXPECT_EQ(timer.active(), 1u);  // run mode: the refresh runs

  HostOptions design;
  design.runMode = false;
  Host designHost(runtime, design);
  designHost.control().Enabled(kTrue);
  // requests counts every request ever made, and it is still the single one from the first host.
  EXPECT_EQ(timer.requests.size(), 1u);  // none started in design mode
}

TEST_F(HostTest, AutoinitShowsTheInfoWindowAndLevelsReachTheCards) {
  using Clock = std::chrono::steady_clock;
  HostOptions options = Recording();
  // The callback needs the host, yet the options are built before it exists, so self is filled in
  // after construction.
  Host* self = nullptr;
  Clock::time_point closedAt{};
  options.callbacks.infoWindow = [&](const InfoWindowView& view) {
    views.push_back(view);
    // The user presses OK as soon as it is enabled; the press waits for the
    // control's next event pump.
    if (view.open && view.okEnabled) self->PressInfoOk();
    if (!view.open) closedAt = Clock::now();
  };
  Host host(runtime, options);
  self = &host;
  DMX& dmx = host.control();
  dmx.Autoinit();
  const Clock::time_point returnedAt = Clock::now();

  // The version in the caption once the window is shown.
  EXPECT_TRUE(std::any_of(views.begin(), views.end(), [](const auto& v) {
    return v.open && v.caption.find("0.15") != std::string::npos;
  }));
  // The fullest view shows one status line per universe.
  const auto full = std::max_element(views.begin(), views.end(), [](const auto& a, const auto& b) {
    return a.lines.size() < b.lines.size();
  });
  ASSERT_GE(full->lines.size(), 3u);
  EXPECT_THAT(full->lines[0], HasSubstr("Adr.:  256"));
  EXPECT_THAT(full->lines[2], HasSubstr("Adr.:  288"));
  EXPECT_FALSE(views.back().open);
  EXPECT_FALSE(host.infoWindow().open);
  // OK closed the window at once; the control still waited out its delay.
  EXPECT_GT(returnedAt - closedAt, std::chrono::seconds(1));
  EXPECT_EQ(dmx.UniversesAvailable(), 3);

  dmx.Enabled(kTrue);
  dmx.Send(0, 10, 255);
  // The emulated dual card's program sends a frame time after each trigger.
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
  // The frame comes from the card's own program, not from this thread. The loop keeps firing the
  // timer and sleeping until address 256, universe 0, shows 255 in slot 10, giving up after 20
  // seconds.
  auto sent = [&] {
    const auto frame = frames->last(256, 0);
    return frame.has_value() && frame->slots[10] == 255;
  };
  while (!sent() && Clock::now() < limit) {
    timer.FireAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(sent());

  // Nothing open: pressing does nothing.
  const std::size_t seen = views.size();
  // With the window closed, none of these three calls produces another view.
  host.PressInfoOk();
  host.CloseInfoWindow();
  host.PumpEvents();
  EXPECT_EQ(views.size(), seen);
}

TEST_F(HostTest, MessageBoxesAndNotificationsGoToTheCallbacksOrStandardError) {
  // A rig with no cards makes FindCards fail and raise a message box.
  auto none = std::make_unique<kepdmx33::Rig>(std::vector<kepdmx33::CardConfig>{});
  RigDriver noCards(*none);
  Runtime empty(noCards, timer, sysdir);
  {
    Host host(empty, Recording());
    heard.clear();
    host.control().Channels(100);
    host.control().FindCards();  // no card: a message box
    ASSERT_FALSE(heard.empty());
    // The Channels change must be heard before the box.
    EXPECT_EQ(heard[0], "changed DMX1.Channels");
    EXPECT_THAT(heard, ::testing::Contains(HasSubstr("box DMX1: ")));
  }
  ::testing::internal::CaptureStderr();
  {
    Host host(empty, HostOptions{});
    host.control().FindCards();
  }
  // Without callbacks, the box goes to standard error, prefixed with the instance name.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("DMX1: "));
}

TEST_F(HostTest, InstancesAreAddedFoundAndRemovedByName) {
  Host host(runtime, HostOptions{});
  host.Add("left");
  host.Add("right-2");
  EXPECT_THAT(host.names(), ElementsAre("DMX1", "left", "right-2"));
  // The four names are refused as empty, holding a blank, already present, and holding a slash.
  for (const std::string bad : {"", "two words", "left", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(host.Add(bad), std::invalid_argument);
  }
  EXPECT_THROW(host.control("nobody"), std::out_of_range);
  EXPECT_THROW(host.Remove("nobody"), std::out_of_range);
  host.Remove("DMX1");
  EXPECT_THAT(host.names(), ElementsAre("left", "right-2"));
  // With DMX1 gone, the unnamed control() falls to the first remaining instance.
  EXPECT_EQ(&host.control(), &host.control("left"));
}

TEST_F(HostTest, AFormFileIsLoadedAndSavedBackInTheSameForm) {
  FormFile form(
      "[DMX1]\nAutomatic_Init = false\n\n[Stage]\nChannels = 100\nIdleTime = 7\n"
      "Automatic_Init = false\n");
  Host host(runtime, form.path(), HostOptions{});
  EXPECT_THAT(host.names(), ElementsAre("DMX1", "Stage"));
  // The properties are the process's: the last table loaded sets them.
  EXPECT_EQ(host.control().Channels(), 100);
  EXPECT_EQ(host.control("Stage").IdleTime(), 7);
  EXPECT_EQ(host.formPath(), form.path());

  host.control("Stage").IdleTime(9);
  host.Save();
  const std::vector<FormTable> saved = ReadFormFile(form.path());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].name, "Stage");
  ASSERT_NE(saved[1].Find("IdleTime"), nullptr);
  EXPECT_EQ(PropertyToByte(saved[1].Find("IdleTime")->value), 9);

  Host fresh(runtime, HostOptions{});
  // A host with no form path cannot Save without one. Save with a path writes there and adopts
  // that path for later saves.
  EXPECT_THROW(fresh.Save(), std::logic_error);
  FormFile other;
  fresh.Save(other.path());
  EXPECT_EQ(fresh.formPath(), other.path());
  EXPECT_THAT(other.Text(), HasSubstr("[DMX1]"));
}

TEST_F(HostTest, ALoadThatFailsNamesTheLineAndEndsWhatItLoaded) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"[DMX1]\nAutomatic_Init = false\n[Two]\nAutomatic_Init = false\nChannels = -1\n",
       ":5: error 6: Overflow (Two.Channels)"},
      {"[DMX1]\nChannels = \n", ":2:"},
      {"[\"bad name\"]\nChannels = 1\n", ":1: [bad name]: a name takes"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    FormFile form(text);
    try {
      Host host(runtime, form.path(), Recording());
      FAIL() << "loaded";
    } catch (const FormFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(form.path() + message));
    }
  }
  // Zero active requests shows the instances a failed load had started were ended again.
  EXPECT_EQ(timer.active(), 0u);  // every instance it had started has ended
  try {
    Host host(runtime, "/no/such/form.toml", HostOptions{});
    FAIL() << "loaded";
  } catch (const FormFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/no/such/form.toml"));
  }
}

}  // namespace
}  // namespace kepdmx::test
