// The host's window services: a window is built from a layout, shown modeless,
// changed control by control and unloaded. The host draws it; the control keeps
// the model (see the info window) and hears the user's actions through
// WindowEventSink.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kepdmx/export.h"

namespace kepdmx {

enum class ControlKind { kLabel, kLine, kTextBox, kButton };

// One control of a layout. Geometry in twips from the client area's top left;
// a line runs from (left, top) to (left + width, top + height).
struct ControlLayout {
  std::string name;  // "txtInfo", "lblInfo"
  int index = -1;    // index in a control array, -1 for a single control
  ControlKind kind = ControlKind::kLabel;
  float left = 0, top = 0, width = 0, height = 0;
  std::string text;      // caption of a label or button, initial text of a text box
  std::string fontName;  // empty: the window's default font
  float fontSize = 0;
  bool bold = false;
  bool centred = false;
  bool multiLine = false;
  bool verticalScrollBar = false;
  bool enabled = true;
  int tabIndex = -1;  // -1: takes no place in the tab order
};

struct WindowLayout {
  std::string caption;
  float clientWidth = 0, clientHeight = 0;  // twips
  bool fixedDialog = true;                  // not resizable, close box only
  bool showInTaskbar = false;
  bool centreOnScreen = true;
  std::vector<ControlLayout> controls;
};

struct ScreenSize {
  float width = 0, height = 0;  // twips
};

// What the user does to a shown window; the host calls these on its own thread,
// normally from inside its event pump.
class KEPDMX_API WindowEventSink {
 public:
  virtual ~WindowEventSink() = default;
  virtual void OnActivate() = 0;
  virtual void OnGotFocus() = 0;
  virtual void OnClick(std::string_view control) = 0;
  virtual void OnCloseBox() = 0;
};

using WindowHandle = int;

class KEPDMX_API WindowServices {
 public:
  virtual ~WindowServices() = default;
  // Loads a window from its layout, not yet visible. Events go to sink until it is unloaded.
  virtual WindowHandle LoadWindow(const WindowLayout& layout, WindowEventSink& sink) = 0;
  // Shows the window without waiting and without an owner window.
  virtual void ShowModeless(WindowHandle w) = 0;
  virtual void SetCaption(WindowHandle w, std::string_view caption) = 0;
  virtual void MoveWindow(WindowHandle w, float left, float top) = 0;
  // Outer size of the window (twips), caption and border included.
  virtual ScreenSize OuterSize(WindowHandle w) = 0;
  virtual void SetControlText(WindowHandle w, std::string_view control, std::string_view text) = 0;
  virtual void SetControlEnabled(WindowHandle w, std::string_view control, bool enabled) = 0;
  virtual void SetFocus(WindowHandle w, std::string_view control) = 0;
  virtual void UnloadWindow(WindowHandle w) = 0;
  virtual ScreenSize Screen() = 0;
};

}  // namespace kepdmx
