// The info window: its layout, loading and closing, its handlers and the timed
// close, and the busy pointer.
#include "ui/frm_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kepdmx/error.h"
#include "support/fake_host.h"
#include "ui/busy_cursor.h"

namespace kepdmx::test {
namespace {

// Gives each test a fresh fake host and a fresh FrmInfo.
class FrmInfoTest : public ::testing::Test {
 protected:
  // The window the host created last. After a close it is still the closed one, until the next use
  // loads another.
  FakeWindow& Window() { return *host.windows.last(); }
  // One "window:unload" entry per closed window, so a Close on a window already closed adds
  // nothing here.
  int Unloads() {
    return static_cast<int>(std::count(host.log.begin(), host.log.end(), "window:unload"));
  }

  FakeHost host;
  FrmInfo info;
};

// Index -1 stands for a control outside any array, as txtInfo and cmdOK are in the table below.
// Returns nullptr when there is no match, which the loop asserts against before use.
const ControlLayout* Find(const WindowLayout& layout, const std::string& name, int index = -1) {
  for (const auto& c : layout.controls) {
    if (c.name == name && c.index == index) return &c;
  }
  return nullptr;
}

TEST(InfoLayoutTest, MatchesTheDesign) {
  const WindowLayout& w = InfoLayout();
  EXPECT_EQ(w.caption, "Tandeko Steuerelement");
  EXPECT_EQ(w.clientWidth, 4890);
  EXPECT_EQ(w.clientHeight, 2550);
  EXPECT_TRUE(w.fixedDialog);
  EXPECT_FALSE(w.showInTaskbar);

  struct Expected {
    std::string name;
    int index;
    ControlKind kind;
    float left, top, width, height;
    std::string text;
    int tab;
  };
  // Both lines carry -1 as their tab index.
  const std::vector<Expected> table{
      {"lblFirma", 0, ControlKind::kLabel, 120, 0, 2595, 315, "Tandeko, Berlin", 0},
      {"Line2", 0, ControlKind::kLine, 0, 240, 5520, 0, "", -1},
      {"lblInfo", 0, ControlKind::kLabel, 120, 360, 735, 255, "DeviceNr", 2},
      {"lblInfo", 1, ControlKind::kLabel, 960, 360, 2415, 255, "Device Name", 3},
      {"lblInfo", 2, ControlKind::kLabel, 3240, 360, 975, 255, "Status", 4},
      {"txtInfo", -1, ControlKind::kTextBox, 120, 600, 4455, 975, "", 6},
      {"cmdOK", -1, ControlKind::kButton, 1680, 1680, 1215, 375, "OK", 5},
      {"Line2", 1, ControlKind::kLine, 0, 2160, 5520, 0, "", -1},
      {"lblFirma", 1, ControlKind::kLabel, 120, 2280, 1815, 195, "www.tandeko.example", 1}};
  // The count is checked first, so a control that the table lacks also fails the test.
  ASSERT_EQ(w.controls.size(), table.size());
  for (const Expected& e : table) {
    // Every failure below then names the row it comes from.
    SCOPED_TRACE(e.name + "(" + std::to_string(e.index) + ")");
    const ControlLayout* c = Find(w, e.name, e.index);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, e.kind);
    EXPECT_EQ(c->left, e.left);
    EXPECT_EQ(c->top, e.top);
    EXPECT_EQ(c->width, e.width);
    EXPECT_EQ(c->height, e.height);
    EXPECT_EQ(c->text, e.text);
    EXPECT_EQ(c->tabIndex, e.tab);
  }
  // These lookups were already asserted in the loop, so they are not checked again.
  const ControlLayout& maker = *Find(w, "lblFirma", 0);
  EXPECT_EQ(maker.fontName, "MS Sans Serif");
  EXPECT_EQ(maker.fontSize, 12);
  EXPECT_TRUE(maker.bold);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Find(w, "lblInfo", i)->centred);
  const ControlLayout& text = *Find(w, "txtInfo");
  EXPECT_TRUE(text.multiLine);
  EXPECT_TRUE(text.verticalScrollBar);
  EXPECT_FALSE(Find(w, "cmdOK")->enabled);
}

// The hourglass is turned on before the first use, so that the load can be seen setting the
// pointer back to the default.
TEST_F(FrmInfoTest, FirstUseLoadsAFreshWindowCentredAndEndsTheHourglass) {
  BusyCursorOn(host);
  EXPECT_EQ(info.InfoText(host), "");
  ASSERT_TRUE(info.IsLoaded());
  FakeWindow& w = Window();
  EXPECT_FALSE(w.shown);  // loading does not show it
  // Outer size of the fake: client area plus 120 x 420 of border and caption.
  EXPECT_EQ(w.left, (19200 - 5010) / 2.0f);
  EXPECT_EQ(w.top, (10800 - 2970) / 2.0f);
  EXPECT_EQ(info.Caption(host), "Tandeko Steuerelement");
  EXPECT_FALSE(info.OkEnabled(host));
  EXPECT_EQ(host.pointers, (std::vector<int>{kPointerHourglass, kPointerDefault}));

  info.Show(host);
  EXPECT_TRUE(w.shown);
  // Showing reuses the window that InfoText loaded.
  EXPECT_EQ(host.windows.windows.size(), 1u);  // shown, not loaded again
}

TEST_F(FrmInfoTest, ClosingDiscardsEverythingAndTheNextUseStartsAfresh) {
  info.SetInfoText(host, "line\r\n");
  info.SetCaption(host, "Version");
  info.SetOkEnabled(host, true);
  info.FocusOk(host);
  EXPECT_EQ(Window().texts["txtInfo"], "line\r\n");
  EXPECT_EQ(Window().focus, "cmdOK");

  // Three ways to close: a click on OK, the close box, and Close(). After each one, the getters
  // load a fresh window with the design's defaults.
  for (const auto& close : std::vector<std::function<void()>>{
           [&] { Window().sink->OnClick("cmdOK"); }, [&] { Window().sink->OnCloseBox(); },
           [&] { info.Close(); }}) {
    close();
    EXPECT_FALSE(info.IsLoaded());
    EXPECT_FALSE(Window().loaded);
    // This extra Close unloads nothing, so the three closes give exactly three unloads.
    info.Close();  // closing a closed window does nothing
    EXPECT_EQ(info.InfoText(host), "");
    EXPECT_EQ(info.Caption(host), "Tandeko Steuerelement");
    EXPECT_FALSE(info.OkEnabled(host));
    EXPECT_EQ(info.Focus(host), "");
  }
  EXPECT_EQ(Unloads(), 3);
  // The first window plus one new window per close, loaded by the getters after it.
  EXPECT_EQ(host.windows.windows.size(), 4u);
}

TEST_F(FrmInfoTest, HandlersOfActivationAndFocus) {
  info.Show(host);
  host.pointers.clear();
  Window().sink->OnActivate();
  EXPECT_EQ(host.pointers, (std::vector<int>{kPointerDefault}));
  // CloseDelay is cleared so that the focus handler can be seen setting it to 3.
  info.CloseDelay = 0;
  Window().sink->OnGotFocus();
  EXPECT_EQ(info.CloseDelay, 3);
  Window().sink->OnClick("txtInfo");  // only OK reacts to a click
  EXPECT_TRUE(info.IsLoaded());
}

TEST(FrmInfoTimedCloseTest, KeepsTheWindowThreeSecondsThenClosesIt) {
  // A day holds 86400 seconds, so a three-second wait from 86398.5 runs past midnight.
  for (const double start : {1000.0, 86398.5}) {  // the second spans midnight
    FakeHost host;
    FrmInfo info;
    host.now = start;
    info.Show(host);
    int events = 0;
    // The event schedules itself again one pump later, so events keep arriving throughout the
    // wait. Each of them finds the window still loaded, which shows that TimedClose pumps events
    // and closes only at the end.
    std::function<void()> busy = [&] {  // an event on every pump
      ++events;
      EXPECT_TRUE(info.IsLoaded());
      host.ScheduleAfterPumps(1, busy);
    };
    host.ScheduleAfterPumps(1, busy);
    info.TimedClose(host);
    EXPECT_EQ(info.CloseDelay, 3);
    EXPECT_EQ(info.CloseStartTime, start);
    EXPECT_GE(host.now, start + 3);
    // The wait ends at least 3 seconds after the start, and less than two pump steps after that.
    EXPECT_LT(host.now, start + 3 + 2 * host.pumpStep);
    EXPECT_GT(events, 0);
    EXPECT_FALSE(info.IsLoaded());
  }
}

TEST_F(FrmInfoTest, OkDuringTimedCloseClosesAtOnceAndTheWaitGoesOn) {
  info.Show(host);
  // OK is clicked after one second. The probe at 1.5 seconds records the first moment it finds the
  // window closed.
  host.ScheduleAt(host.now + 1, [&] { Window().sink->OnClick("cmdOK"); });
  double closedAt = 0;
  host.ScheduleAt(host.now + 1.5, [&] {
    if (!info.IsLoaded() && closedAt == 0) closedAt = host.now;
  });
  info.TimedClose(host);
  EXPECT_GT(closedAt, 0);
  // The close by OK does not cut the wait short, and TimedClose does not unload a second time.
  EXPECT_GE(host.now, info.CloseStartTime + 3);
  EXPECT_EQ(Unloads(), 1);
}

// A host whose screen size cannot be had: loading passes over the centring.
class NoScreenWindows : public FakeWindows {
 public:
  // Throws, so the load cannot work out where to centre the window.
  ScreenSize Screen() override { throw Error(5, "no screen"); }
};
class NoScreenHost : public FakeHost {
 public:
  WindowServices& Windows() override { return noScreen; }
  NoScreenWindows noScreen;
};

// The load goes on past the failing Screen(): the window is loaded and shown, and the pointer ends
// at the default.
TEST(FrmInfoLoadTest, AFailingStepOfTheLoadIsPassedOver) {
  NoScreenHost host;
  FrmInfo info;
  BusyCursorOn(host);
  info.Show(host);
  EXPECT_TRUE(info.IsLoaded());
  EXPECT_TRUE(host.noScreen.last()->shown);
  EXPECT_EQ(host.pointers.back(), kPointerDefault);
}

}  // namespace
}  // namespace kepdmx::test
