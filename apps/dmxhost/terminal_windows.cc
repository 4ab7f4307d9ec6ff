/*
 * Keeps the host's windows in a map keyed by handles that only grow, and turns each one into a
 * boxed text picture. The control's calls (load, show, caption, control text, enabled, focus) only
 * change a window's state and mark it dirty. Nothing is printed until Repaint, which draws each
 * shown dirty window and then delivers that window's first activation. Draw renders with
 * RenderWindow and prints only when the picture differs from the last one. Once a first picture
 * exists, it hands the old and new pictures to the redraw callback. ClickOk and CloseBox act on
 * the shown window with the highest handle, through its event sink.
 */
#include "terminal_windows.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host_error.h"
#include "terminal.h"

namespace dmxhost {
namespace {

using kepdmx::ControlKind;

// Rounds to the nearest column: 700 twips at 70 per column gives 10, and 0 twips gives 0.
int Columns(float twips) {
  return static_cast<int>(std::lround(twips / kTwipsPerColumn));
}
// Rounds like Columns but never returns less than one row: 100 twips is 100/240, which rounds to 0
// and is raised to 1.
int Rows(float twips) {
  return std::max(1, static_cast<int>(std::lround(twips / kTwipsPerRow)));
}

// The lines of a text box's text; a line ends at CR LF or LF, and the break
// after the last line opens no new one.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    // A CR is dropped wherever it appears, not only before LF, so a lone CR just joins the
    // characters around it.
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  // "a\nb" and "a\nb\n" both give two lines; "a\n\n" gives "a" and an empty line; empty text gives
  // no lines.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Text "OK", disabled and focused, gives "[ OK ] (disabled) (focus)".
std::string ButtonFace(const ControlState& state, bool focused) {
  std::string face = "[ " + state.text + " ]";
  if (!state.enabled) face += " (disabled)";
  if (focused) face += " (focus)";
  return face;
}

// Puts text into row at column, widening the row as needed.
void Place(std::string& row, int column, std::string_view text) {
  // A negative column is clamped to 0. The row is padded with spaces up to the text's end, then
  // overwritten there, so a later control on the same row overwrites an earlier one where they
  // overlap.
  column = std::max(column, 0);
  const std::size_t end = static_cast<std::size_t>(column) + text.size();
  if (row.size() < end) row.resize(end, ' ');
  row.replace(static_cast<std::size_t>(column), text.size(), text);
}

// A label's or button's column: centred in its width when it fits.
int Column(const kepdmx::ControlLayout& c, std::size_t length, bool centred) {
  const int left = Columns(c.left);
  const int width = Columns(c.width);
  // Left 140 twips (column 2), width 700 (10 columns) and length 4 give 2 + (10-4)/2 = 5; text as
  // wide as the control or wider starts at its left column.
  if (!centred || static_cast<int>(length) >= width) return left;
  return left + (width - static_cast<int>(length)) / 2;
}

}  // namespace

// Gaps between control tops make no blank rows: each group of equal tops starts right below the
// rows already made.
std::string RenderWindow(const TerminalWindow& window) {
  const auto& controls = window.layout.controls;
  // The controls from the top down; controls with the same top share rows.
  std::vector<std::size_t> order(controls.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts by top, then left; stable, so controls at the same top and left keep their layout order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return controls[a].top != controls[b].top ? controls[a].top < controls[b].top
                                              : controls[a].left < controls[b].left;
  });

  std::vector<std::string> rows;
  std::vector<bool> rules;  // rows that are horizontal lines across the window
  // A group runs from i to end and holds the controls whose top is exactly equal (float
  // comparison).
  for (std::size_t i = 0; i < order.size();) {
    std::size_t end = i;
    while (end < order.size() && controls[order[end]].top == controls[order[i]].top) ++end;
    // Every control in the group starts at this row; a tall text box adds rows under it, and the
    // next group begins after them.
    const std::size_t first = rows.size();
    for (std::size_t k = i; k < end; ++k) {
      const auto& layout = controls[order[k]];
      const ControlState& state = window.controls[order[k]];
      // Grows rows and rules together so that they keep the same length; a new row is empty and is
      // not a rule.
      auto row = [&](std::size_t n) -> std::string& {
        while (rows.size() <= first + n) {
          rows.emplace_back();
          rules.push_back(false);
        }
        return rows[first + n];
      };
      switch (layout.kind) {
        case ControlKind::kLine:
          // Only makes sure the row exists; the rule itself is written as dashes when the box is
          // assembled.
          row(0);
          rules[first] = true;
          break;
        case ControlKind::kLabel:
          Place(row(0), Column(layout, state.text.size(), layout.centred), state.text);
          break;
        case ControlKind::kButton: {
          const std::string face = ButtonFace(state, window.focus == layout.name);
          Place(row(0), Column(layout, face.size(), true), face);
          break;
        }
        case ControlKind::kTextBox: {
          const auto lines = TextLines(state.text);
          // Takes its layout height in rows, or more when the text has more lines; the rows past
          // the text stay blank but still push later groups down.
          const std::size_t height =
              std::max(lines.size(), static_cast<std::size_t>(Rows(layout.height)));
          for (std::size_t n = 0; n < height; ++n) {
            std::string& r = row(n);
            if (n < lines.size()) Place(r, Columns(layout.left), lines[n]);
          }
          break;
        }
      }
    }
    i = end;
  }

  // Width is the client width in columns, at least caption + close box + 3 (caption "Setup" on a
  // fixed dialog: 5 + 3 + 3 = 11), and at least each row plus one.
  std::size_t width = static_cast<std::size_t>(Columns(window.layout.clientWidth));
  const std::string closeBox = window.layout.fixedDialog ? "[x]" : "[_][x]";
  width = std::max(width, window.caption.size() + closeBox.size() + 3);
  for (const auto& r : rows) width = std::max(width, r.size() + 1);

  const std::string border = "+" + std::string(width, '-') + "+\n";
  std::string out = border;
  std::string bar = " " + window.caption;
  // The bar is width - closeBox - 1 long, and with the close box and a trailing space it fills the
  // width exactly; the +3 above keeps the caption from being cut.
  bar.resize(width - closeBox.size() - 1, ' ');
  out += "|" + bar + closeBox + " |\n";
  out += border;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    // A rule row is dashes across the full width; any other row is padded with spaces.
    std::string r = rules[n] ? std::string(width, '-') : rows[n];
    r.resize(width, ' ');
    out += "|" + r + "|\n";
  }
  out += border;
  return out;
}

TerminalWindows::TerminalWindows(Print print, Redraw redraw)
    : print_(std::move(print)), redraw_(std::move(redraw)) {}

// An unknown handle becomes a HostError for every caller, except UnloadWindow, which looks the
// handle up itself and ignores a missing one.
TerminalWindow& TerminalWindows::Get(kepdmx::WindowHandle w) {
  auto it = windows_.find(w);
  if (it == windows_.end()) throw HostError("no window " + std::to_string(w));
  return it->second;
}

kepdmx::WindowHandle TerminalWindows::LoadWindow(const kepdmx::WindowLayout& layout,
                                                 kepdmx::WindowEventSink& sink) {
  TerminalWindow window;
  window.layout = layout;
  window.sink = &sink;
  window.caption = layout.caption;
  // The state starts from each control's layout text and enabled flag, in layout order, which
  // keeps controls parallel to layout.controls.
  for (const auto& c : layout.controls) window.controls.push_back({c.text, c.enabled});
  // Handles start at 1, so 0 never names a window and Topmost can use it for none; the map's order
  // is load order.
  const kepdmx::WindowHandle handle = next_++;
  windows_.emplace(handle, std::move(window));
  return handle;
}

void TerminalWindows::ShowModeless(kepdmx::WindowHandle w) {
  TerminalWindow& window = Get(w);
  // Showing a window that is already shown does not mark it for drawing again.
  if (!window.shown) window.dirty = true;
  window.shown = true;
}

void TerminalWindows::SetCaption(kepdmx::WindowHandle w, std::string_view caption) {
  TerminalWindow& window = Get(w);
  window.caption = caption;
  window.dirty = true;
}

void TerminalWindows::MoveWindow(kepdmx::WindowHandle w, float left, float top) {
  TerminalWindow& window = Get(w);
  // The position is stored but RenderWindow does not use it, so moving a window changes no
  // picture.
  window.left = left;
  window.top = top;
}

kepdmx::ScreenSize TerminalWindows::OuterSize(kepdmx::WindowHandle w) {
  // A client area of 700 × 480 twips gives 840 × 1200.
  const TerminalWindow& window = Get(w);
  // One column of border on each side; the caption bar and its rule above.
  return {window.layout.clientWidth + 2 * kTwipsPerColumn,
          window.layout.clientHeight + 3 * kTwipsPerRow};
}

void TerminalWindows::SetControlText(kepdmx::WindowHandle w, std::string_view control,
                                     std::string_view text) {
  TerminalWindow& window = Get(w);
  for (std::size_t i = 0; i < window.controls.size(); ++i) {
    // Every control with that name changes, or none; dirty is set either way, and Draw later
    // prints nothing if the picture stays the same.
    if (window.layout.controls[i].name == control) window.controls[i].text = text;
  }
  window.dirty = true;
}

void TerminalWindows::SetControlEnabled(kepdmx::WindowHandle w, std::string_view control,
                                        bool enabled) {
  TerminalWindow& window = Get(w);
  for (std::size_t i = 0; i < window.controls.size(); ++i) {
    if (window.layout.controls[i].name == control) window.controls[i].enabled = enabled;
  }
  window.dirty = true;
}

void TerminalWindows::SetFocus(kepdmx::WindowHandle w, std::string_view control) {
  TerminalWindow& window = Get(w);
  // Stored as a name; a button shows "(focus)" when its name matches, and an unknown name simply
  // marks no button.
  window.focus = control;
  window.dirty = true;
}

void TerminalWindows::UnloadWindow(kepdmx::WindowHandle w) {
  auto it = windows_.find(w);
  if (it == windows_.end()) return;
  TerminalWindow& window = it->second;
  // A window that was never shown is dropped without any output.
  if (window.shown) {
    // The last state counts as seen before the window goes.
    if (window.dirty) Draw(window);
    print_("(window \"" + window.caption + "\" closed)\n");
  }
  windows_.erase(it);
}

kepdmx::ScreenSize TerminalWindows::Screen() {
  const TerminalSize size = StandardOutputSize();
  // An 80 × 24 terminal gives 5600 × 5760 twips.
  return {static_cast<float>(size.columns) * kTwipsPerColumn,
          static_cast<float>(size.rows) * kTwipsPerRow};
}

void TerminalWindows::Draw(TerminalWindow& window) {
  // Dirty is cleared even when the picture turns out unchanged, so an unchanged window prints
  // nothing and is not retried.
  window.dirty = false;
  std::string picture = RenderWindow(window);
  if (picture == window.drawn) return;
  const std::string previous = std::exchange(window.drawn, std::move(picture));
  // The first picture, or any picture when there is no redraw callback, is printed in full.
  if (redraw_ && !previous.empty()) {
    redraw_(previous, window.drawn);
  } else {
    print_(window.drawn);
  }
}

void TerminalWindows::Repaint() {
  // Handles first: a handler may unload a window while the map is walked.
  std::vector<kepdmx::WindowHandle> handles;
  for (const auto& [handle, window] : windows_) handles.push_back(handle);
  for (kepdmx::WindowHandle h : handles) {
    auto it = windows_.find(h);
    if (it == windows_.end() || !it->second.shown) continue;
    // The window is drawn before OnActivate, so its first picture appears before the handler runs;
    // the activated flag keeps activation to once per window.
    if (it->second.dirty) Draw(it->second);
    if (!it->second.activated) {
      it->second.activated = true;
      it->second.sink->OnActivate();
    }
  }
}

bool TerminalWindows::RepaintDue() const {
  // Checks the same conditions Repaint acts on, so true means a Repaint would draw something or
  // deliver an activation.
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) {
    const TerminalWindow& window = entry.second;
    return window.shown && (window.dirty || !window.activated);
  });
}

kepdmx::WindowHandle TerminalWindows::Topmost() const {
  // Walks the map backwards, so it returns the shown window that was loaded most recently.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second.shown) return it->first;
  }
  return 0;
}

void TerminalWindows::ClickOk() {
  const kepdmx::WindowHandle h = Topmost();
  if (h == 0) throw HostError("no window is shown");
  TerminalWindow& window = Get(h);
  for (std::size_t i = 0; i < window.controls.size(); ++i) {
    const auto& layout = window.layout.controls[i];
    // Matches the button by its text "OK", not by its name, and takes the first such button in
    // layout order.
    if (layout.kind != ControlKind::kButton || window.controls[i].text != "OK") continue;
    if (!window.controls[i].enabled) throw HostError("the OK button is disabled");
    // The name is copied first because the handler may unload the window and destroy its layout.
    const std::string name = layout.name;
    window.sink->OnClick(name);  // may unload the window
    return;
  }
  throw HostError("the window has no OK button");
}

const TerminalWindow* TerminalWindows::Shown() const {
  const kepdmx::WindowHandle h = Topmost();
  // at cannot fail here, because Topmost only returns a handle that is in the map.
  return h == 0 ? nullptr : &windows_.at(h);
}

void TerminalWindows::CloseBox() {
  const kepdmx::WindowHandle h = Topmost();
  if (h == 0) throw HostError("no window is shown");
  Get(h).sink->OnCloseBox();
}

}  // namespace dmxhost
