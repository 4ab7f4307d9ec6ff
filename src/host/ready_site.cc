/*
 * Keeps a model of the control's one info window and serves the control's host calls. A load
 * assigns a fresh handle, and any call with a stale or zero handle is ignored. Each visible change
 * is reported through Changed, either to the program's callback or as new lines on standard error.
 * Presses and activations are queued and run by Deliver against the loaded window's sink.
 * ReadySite routes its notifications through the same Call, so InCallback knows when the program
 * is running.
 */
#include "host/ready_site.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "ui/frm_info.h"

namespace kepdmx {
namespace {

// The text box's lines: ended by CR LF (or a lone LF); a last line without an
// ending counts when it is not empty.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Example: "a\r\nb" gives "a" and "b", "a\n" gives only "a", and "\n\n" gives two empty lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

WindowHandle ReadyWindows::LoadWindow(const WindowLayout& layout, WindowEventSink& sink) {
  // Handles count up from 1 and are never reused, so one from an earlier window stays stale.
  handle_ = ++last_;
  sink_ = &sink;
  // A new load replaces the old window and drops its queued events, without a report, since the
  // new view is not yet open.
  pending_.clear();
  view_ = InfoWindowView{};
  view_.caption = layout.caption;
  for (const ControlLayout& c : layout.controls) {
    if (c.name == kInfoTextBox) view_.lines = Lines(c.text);
    if (c.name == kInfoOkButton) view_.okEnabled = c.enabled;
  }
  return handle_;
}

void ReadyWindows::ShowModeless(WindowHandle w) {
  // Showing a window that is already open queues no second activation.
  if (!Current(w) || view_.open) return;
  view_.open = true;
  pending_.push_back([](WindowEventSink& sink) { sink.OnActivate(); });
  Changed();
}

void ReadyWindows::SetCaption(WindowHandle w, std::string_view caption) {
  if (!Current(w) || view_.caption == caption) return;
  view_.caption = caption;
  Changed();
}

void ReadyWindows::SetControlText(WindowHandle w, std::string_view control, std::string_view text) {
  if (!Current(w) || control != kInfoTextBox) return;
  std::vector<std::string> lines = Lines(text);
  if (lines == view_.lines) return;
  view_.lines = std::move(lines);
  Changed();
}

void ReadyWindows::SetControlEnabled(WindowHandle w, std::string_view control, bool enabled) {
  if (!Current(w) || control != kInfoOkButton || view_.okEnabled == enabled) return;
  view_.okEnabled = enabled;
  Changed();
}

void ReadyWindows::UnloadWindow(WindowHandle w) {
  if (!Current(w)) return;
  const bool wasOpen = view_.open;
  handle_ = 0;
  sink_ = nullptr;
  pending_.clear();
  view_ = InfoWindowView{};
  if (wasOpen) Changed();
}

void ReadyWindows::PressOk() {
  // Presses are only queued here; the host or the control's DoEvents delivers them.
  if (!view_.open || !view_.okEnabled) return;
  pending_.push_back([](WindowEventSink& sink) { sink.OnClick(kInfoOkButton); });
}

void ReadyWindows::PressCloseBox() {
  if (!view_.open) return;
  pending_.push_back([](WindowEventSink& sink) { sink.OnCloseBox(); });
}

void ReadyWindows::Deliver() {
  // An event may unload the window, which drops the rest.
  while (!pending_.empty() && sink_ != nullptr) {
    // The event leaves the queue before it runs, because running it may clear the queue or add to
    // it.
    auto event = std::move(pending_.front());
    pending_.pop_front();
    event(*sink_);
  }
}

void ReadyWindows::Changed() {
  if (callbacks_.infoWindow) {
    Call(callbacks_.infoWindow, view_);
    return;
  }
  // A window that opens again has its lines logged afresh.
  if (view_.open && !logged_.open) logged_.lines.clear();
  if (view_.open && (!logged_.open || logged_.caption != view_.caption)) {
    std::cerr << "info: " << view_.caption << "\n";
  }
  if (view_.open) {
    // The lines that are new: all of them when the text was replaced.
    std::size_t same = 0;
    while (same < logged_.lines.size() && same < view_.lines.size() &&
           logged_.lines[same] == view_.lines[same]) {
      ++same;
    }
    // Example: logged {a,b} and shown {a,b,c} prints only c; shown {a,x} matches one line, less
    // than the two logged, so a and x are both printed.
    if (same < logged_.lines.size()) same = 0;
    for (std::size_t i = same; i < view_.lines.size(); ++i) {
      std::cerr << "info: " << view_.lines[i] << "\n";
    }
  }
  // This is copied while closed as well, so a later opening counts as new.
  logged_ = view_;
}

void ReadySite::PropertyChanged(std::string_view name) {
  // The host compares this with the last read key to tell whether a failing property was already
  // applied.
  lastNotified = name;
  if (callbacks_.propertyChanged) windows_.Call(callbacks_.propertyChanged, name_, name);
}

void ReadySite::MsgBox(std::string_view prompt, int, std::optional<std::string_view> title) {
  if (callbacks_.messageBox) {
    windows_.Call(callbacks_.messageBox, name_, prompt, title);
    return;
  }
  std::cerr << name_ << ": ";
  if (title) std::cerr << *title << ": ";
  std::cerr << prompt << "\n";
}

void ReadySite::Beep() {
  if (callbacks_.beep) windows_.Call(callbacks_.beep);
}

void ReadySite::DoEvents() {
  // Unlike the host's pumps, this delivers even inside a program callback.
  windows_.Deliver();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ReadySite::SetMousePointer(int pointer) {
  if (callbacks_.pointer) windows_.Call(callbacks_.pointer, pointer);
}

}  // namespace kepdmx
