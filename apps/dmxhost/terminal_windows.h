// The host's window services in a terminal. A window is kept as its layout
// plus the state the control sets (caption, texts, enabled buttons, focus) and
// drawn as a text box after its layout: the caption bar, then the controls row
// by row from the top, columns scaled from twips. A shown window is drawn again
// at the next repaint after a real change (in place of its last picture where
// the terminal can), and its closing is reported.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kepdmx/window_services.h"

namespace dmxhost {

// Twips per character cell, across and down, when a layout becomes text.
inline constexpr float kTwipsPerColumn = 70;
inline constexpr float kTwipsPerRow = 240;

struct ControlState {
  std::string text;
  bool enabled = true;
};

struct TerminalWindow {
  kepdmx::WindowLayout layout;
  kepdmx::WindowEventSink* sink = nullptr;
  std::string caption;
  std::vector<ControlState> controls;  // parallel to layout.controls
  std::string focus;
  float left = 0, top = 0;
  bool shown = false;
  bool activated = false;  // the activation event has been delivered
  bool dirty = false;      // changed since it was last drawn
  std::string drawn;       // the picture last printed
};

// The window as text, lines ended by '\n'.
std::string RenderWindow(const TerminalWindow& window);

class TerminalWindows final : public kepdmx::WindowServices {
 public:
  using Print = std::function<void(const std::string& text)>;
  using Redraw = std::function<void(const std::string& previous, const std::string& picture)>;
  // print receives every picture and report, ready to write; redraw, when
  // given, the later pictures of a window with the one they replace.
  explicit TerminalWindows(Print print, Redraw redraw = {});

  kepdmx::WindowHandle LoadWindow(const kepdmx::WindowLayout& layout,
                                  kepdmx::WindowEventSink& sink) override;
  void ShowModeless(kepdmx::WindowHandle w) override;
  void SetCaption(kepdmx::WindowHandle w, std::string_view caption) override;
  void MoveWindow(kepdmx::WindowHandle w, float left, float top) override;
  kepdmx::ScreenSize OuterSize(kepdmx::WindowHandle w) override;
  void SetControlText(kepdmx::WindowHandle w, std::string_view control,
                      std::string_view text) override;
  void SetControlEnabled(kepdmx::WindowHandle w, std::string_view control, bool enabled) override;
  void SetFocus(kepdmx::WindowHandle w, std::string_view control) override;
  void UnloadWindow(kepdmx::WindowHandle w) override;
  kepdmx::ScreenSize Screen() override;

  // Draws every shown window that changed since it was last drawn, and delivers
  // the activation of a window just shown. Called from the host's event pump.
  void Repaint();
  // A shown window changed since it was last drawn or waits for its activation.
  bool RepaintDue() const;

  // The user's actions on the window shown last. Errors (as text): no window is
  // shown; the OK button is missing or disabled.
  void ClickOk();
  void CloseBox();
  // The window shown last, for views other than the terminal; null when none.
  const TerminalWindow* Shown() const;

 private:
  TerminalWindow& Get(kepdmx::WindowHandle w);
  // The shown window with the highest handle, or 0.
  kepdmx::WindowHandle Topmost() const;
  void Draw(TerminalWindow& window);

  Print print_;
  Redraw redraw_;
  std::map<kepdmx::WindowHandle, TerminalWindow> windows_;
  kepdmx::WindowHandle next_ = 1;
};

}  // namespace dmxhost
