// The info window as designed: a fixed dialog of 4890 x 2550 twips, centred on
// the screen, kept out of the taskbar.
#include <string>
#include <utility>

#include "ui/frm_info.h"

namespace kepdmx {
namespace {

// Fields it does not set keep ControlLayout's defaults; the tab index orders keyboard focus.
ControlLayout Label(std::string name, int index, float left, float top, float width, float height,
                    std::string text, int tabIndex) {
  ControlLayout c;
  c.name = std::move(name);
  c.index = index;
  c.kind = ControlKind::kLabel;
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  c.text = std::move(text);
  c.tabIndex = tabIndex;
  return c;
}

ControlLayout HorizontalRule(int index, float y) {
  ControlLayout c;
  // Both rules share this name and differ by index; the width of 5520 runs past the 4890 client
  // width, so each rule spans the whole window.
  c.name = "Line2";
  c.index = index;
  c.kind = ControlKind::kLine;
  c.left = 0;
  c.top = y;
  c.width = 5520;
  c.height = 0;
  return c;
}

WindowLayout MakeInfoLayout() {
  WindowLayout w;
  w.caption = "Tandeko Steuerelement";
  w.clientWidth = 4890;
  w.clientHeight = 2550;
  w.fixedDialog = true;
  w.showInTaskbar = false;
  w.centreOnScreen = true;

  // lblFirma index 0 is the bold maker label at the top; index 1 is the small label below the
  // lower rule.
  ControlLayout maker = Label("lblFirma", 0, 120, 0, 2595, 315, "Tandeko, Berlin", 0);
  maker.fontName = "MS Sans Serif";
  maker.fontSize = 12;
  maker.bold = true;
  w.controls.push_back(maker);

  w.controls.push_back(HorizontalRule(0, 240));

  const struct {
    float left, width;
    const char* text;
  } headings[] = {{120, 735, "DeviceNr"}, {960, 2415, "Device Name"}, {3240, 975, "Status"}};
  // The three headings form the lblInfo array with indices 0 to 2 and tab indices 2 to 4, each
  // centred in its column.
  for (int i = 0; i < 3; ++i) {
    ControlLayout h =
        Label("lblInfo", i, headings[i].left, 360, headings[i].width, 255, headings[i].text, 2 + i);
    h.centred = true;
    w.controls.push_back(h);
  }

  ControlLayout text;
  text.name = std::string(kInfoTextBox);
  text.kind = ControlKind::kTextBox;
  text.left = 120;
  text.top = 600;
  text.width = 4455;
  text.height = 975;
  text.multiLine = true;
  text.verticalScrollBar = true;
  // Tab index 6 puts the text box after the OK button's 5.
  text.tabIndex = 6;
  w.controls.push_back(text);

  ControlLayout ok;
  ok.name = std::string(kInfoOkButton);
  ok.kind = ControlKind::kButton;
  ok.left = 1680;
  ok.top = 1680;
  ok.width = 1215;
  ok.height = 375;
  ok.text = "OK";
  // OK starts disabled; only SetOkEnabled turns it on.
  ok.enabled = false;
  ok.tabIndex = 5;
  w.controls.push_back(ok);

  // The second rule, at 2160, separates the OK button from the bottom label.
  w.controls.push_back(HorizontalRule(1, 2160));
  w.controls.push_back(Label("lblFirma", 1, 120, 2280, 1815, 195, "www.tandeko.example", 1));
  return w;
}

}  // namespace

const WindowLayout& InfoLayout() {
  // Built once on the first call; a function-local static is initialised once even with concurrent
  // callers and lives until exit.
  static const WindowLayout layout = MakeInfoLayout();
  return layout;
}

}  // namespace kepdmx
