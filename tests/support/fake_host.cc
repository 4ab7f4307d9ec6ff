/*
 * Implements the test host. Each host call appends an entry to the shared ordered log and updates
 * the field that records it; the optional failures throw a kepdmx Error instead. DoEvents is the
 * scripted event pump: each call counts a pump, advances the clock by pumpStep and runs the
 * scheduled callbacks that have come due by pump count or by clock time. FakeWindows keeps each
 * loaded window in a map keyed by handle and writes to the same log through the pointer the host's
 * constructor sets. Its lookups use map::at, which throws for an unknown handle.
 */
#include "support/fake_host.h"

#include <utility>

#include "kepdmx/error.h"

namespace kepdmx::test {

FakeHost::FakeHost() {
  // Points the windows at this host's log, so window entries interleave in order with the host's
  // own.
  windows.log = &log;
}

void FakeHost::PropertyChanged(std::string_view name) {
  log.push_back("notify:" + std::string(name));
  // The log entry is written before the failure check, so a failed notification shows in the log
  // but not in notifications.
  if (failNotifyWith) throw Error(*failNotifyWith, "notification failed");
  notifications.emplace_back(name);
}

void FakeHost::SetEnabled(Bool16 v) {
  // Throws before storing, so a failure leaves enabled as it was.
  if (failSetEnabledWith) throw Error(*failSetEnabledWith, "enabled state failed");
  enabled = v;
}

void FakeHost::SetWidth(float twips) {
  width = twips;
  // onResize runs after the new value is stored, so it sees the new size.
  if (onResize) onResize();
}

void FakeHost::SetHeight(float twips) {
  height = twips;
  if (onResize) onResize();
}

void FakeHost::MsgBox(std::string_view prompt, int buttons, std::optional<std::string_view> title) {
  log.push_back("msgbox:" + std::string(prompt));
  MsgBoxCall call{std::string(prompt), buttons, std::nullopt};
  // The title stays nullopt when none is given, so a test can tell a missing title from an empty
  // one.
  if (title) call.title = std::string(*title);
  msgBoxes.push_back(std::move(call));
}

void FakeHost::Beep() {
  log.emplace_back("beep");
  ++beeps;
}

void FakeHost::DoEvents() {
  ++pumps;
  // The clock moves before the due check. With now at 1000 and pumpStep at 0.05, a
  // ScheduleAt(1000.05) runs in the next pump.
  now += pumpStep;
  // Take the due events out first: an event may pump again or schedule more.
  std::vector<std::function<void()>> due;
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    // A pump-counted entry counts down once per pump and fires when it reaches 0 or below:
    // ScheduleAfterPumps(1) fires in the next pump, and so does 0. A clock entry has pumps -1 and
    // compares its time instead.
    bool isDue = it->pumps >= 0 ? --it->pumps <= 0 : it->at <= now;
    if (isDue) {
      due.push_back(std::move(it->fn));
      it = scheduled_.erase(it);
    } else {
      ++it;
    }
  }
  // A callback that schedules again, like the soak's InPump, lands in scheduled_ and runs in a
  // later pump, not this one.
  for (auto& fn : due) fn();
}

void FakeHost::SetMousePointer(int pointer) {
  log.push_back("pointer:" + std::to_string(pointer));
  pointers.push_back(pointer);
}

void FakeHost::ScheduleAt(double t, std::function<void()> fn) {
  scheduled_.push_back({t, -1, std::move(fn)});
}

void FakeHost::ScheduleAfterPumps(int n, std::function<void()> fn) {
  scheduled_.push_back({0, n, std::move(fn)});
}

// ---- windows ----

WindowHandle FakeWindows::LoadWindow(const WindowLayout& layout, WindowEventSink& sink) {
  // Windows are never erased, only marked unloaded, so handles rise from 1 without reuse, and
  // last() at rbegin is the newest.
  const WindowHandle h = static_cast<WindowHandle>(windows.size()) + 1;
  FakeWindow w;
  w.layout = layout;
  w.sink = &sink;
  w.caption = layout.caption;
  for (const auto& c : layout.controls) {
    w.texts[c.name] = c.text;
    w.enabled[c.name] = c.enabled;
  }
  windows.emplace(h, std::move(w));
  if (log) log->push_back("window:load");
  return h;
}

FakeWindow* FakeWindows::last() {
  return windows.empty() ? nullptr : &windows.rbegin()->second;
}

void FakeWindows::ShowModeless(WindowHandle w) {
  window(w).shown = true;
  if (log) log->push_back("window:show");
}

void FakeWindows::SetCaption(WindowHandle w, std::string_view caption) {
  window(w).caption = caption;
  if (log) log->push_back("window:caption:" + std::string(caption));
}

void FakeWindows::MoveWindow(WindowHandle w, float left, float top) {
  window(w).left = left;
  window(w).top = top;
}

ScreenSize FakeWindows::OuterSize(WindowHandle w) {
  const auto& l = window(w).layout;
  return {l.clientWidth + 120, l.clientHeight + 420};  // border and caption bar
}

void FakeWindows::SetControlText(WindowHandle w, std::string_view control, std::string_view text) {
  window(w).texts[std::string(control)] = text;
}

void FakeWindows::SetControlEnabled(WindowHandle w, std::string_view control, bool enabled) {
  window(w).enabled[std::string(control)] = enabled;
}

void FakeWindows::SetFocus(WindowHandle w, std::string_view control) {
  window(w).focus = control;
}

void FakeWindows::UnloadWindow(WindowHandle w) {
  // The window stays in the map so a test can still inspect it after the unload.
  auto& win = window(w);
  win.loaded = false;
  win.shown = false;
  if (log) log->push_back("window:unload");
}

}  // namespace kepdmx::test
