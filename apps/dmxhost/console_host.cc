/*
 * Turns the control's host calls into terminal output and a single-threaded event pump. Each
 * InstanceSite forwards message boxes, beeps, DoEvents, the clock, the pointer and windows to the
 * shared ConsoleHost. Each site also keeps the face it last printed, so a face is printed again
 * only when its caption or colour changes. HandleEvent waits for input or a signal no later than
 * the next activity, then runs typed lines, the handed-in work and the due activities. Repaint
 * then draws faces, the pointer and windows until nothing is due. Clock values are seconds since
 * start_.
 */
#include "console_host.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "event_wait.h"

namespace dmxhost {
namespace {

std::vector<std::string> PromptLines(std::string_view prompt) {
  std::vector<std::string> lines(1);
  for (char c : prompt) {
    // Carriage returns are dropped so CRLF prompts give the same lines as LF ones; a trailing
    // newline leaves an empty last line.
    if (c == '\r') continue;
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::string ColourName(const kepdmx::Rgb& c) {
  // Any other colour is shown by its three components.
  if (c == kepdmx::kIndicatorGreen) return "green";
  if (c == kepdmx::kIndicatorRed) return "red";
  return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
         std::to_string(c.blue) + ")";
}

}  // namespace

// ---- InstanceSite ----

InstanceSite::InstanceSite(ConsoleHost& host, std::string name)
    : host_(host), name_(std::move(name)) {}

kepdmx::Bool16 InstanceSite::UserMode() {
  // Design mode reports user mode as false.
  return kepdmx::Bool16(!host_.options().designMode);
}

void InstanceSite::PropertyChanged(std::string_view name) {
  // Set before the callback runs, so the callback already sees the site as modified.
  modified = true;
  if (host_.options().verbose) {
    host_.terminal().Out(name_ + ": " + std::string(name) + " changed\n");
  }
  if (onPropertyChanged) onPropertyChanged(name);
}

// The buttons argument is not passed on; the box always offers only OK.
void InstanceSite::MsgBox(std::string_view prompt, int, std::optional<std::string_view> title) {
  host_.MsgBox(prompt, title);
}

void InstanceSite::Beep() {
  host_.Beep();
}
void InstanceSite::DoEvents() {
  host_.DoEvents();
}
double InstanceSite::Clock() {
  return host_.Clock();
}
void InstanceSite::SetMousePointer(int pointer) {
  host_.SetMousePointer(pointer);
}
kepdmx::WindowServices& InstanceSite::Windows() {
  return host_.windows();
}

std::string InstanceSite::Face() const {
  if (control_ == nullptr) return "(none)";
  const kepdmx::Label& face = control_->lblDMX();
  std::string caption = face.caption;
  // Keeps a multi-line caption on the face's single output line.
  std::replace(caption.begin(), caption.end(), '\n', '/');
  return "[" + caption + "] " + ColourName(face.backColor);
}

bool InstanceSite::FaceDue() const {
  if (control_ == nullptr) return false;
  const kepdmx::Label& face = control_->lblDMX();
  // A face never printed counts as due, so an attached control's first face is printed once.
  return !drawnFace_ || drawnFace_->caption != face.caption ||
         drawnFace_->backColor != face.backColor;
}

void InstanceSite::DrawFace() {
  // FaceDue is false without a control, so control_ is never dereferenced below on a detached
  // site.
  if (!FaceDue()) return;
  const kepdmx::Label& face = control_->lblDMX();
  // Recorded before printing, so the next FaceDue compares against this face.
  drawnFace_ = face;
  std::string text = Face();
  if (host_.terminal().colour()) {
    // The caption on the control's own colour.
    const char* background = face.backColor == kepdmx::kIndicatorGreen ? "\x1b[30;42m"
                             : face.backColor == kepdmx::kIndicatorRed ? "\x1b[30;41m"
                                                                       : "\x1b[7m";
    // Face text begins with the bracketed caption, so for [DMX/0.15] green only the brackets and
    // caption get the background sequence.
    const auto close = text.find(']');
    text = background + text.substr(0, close + 1) + "\x1b[0m" + text.substr(close + 1);
  }
  host_.terminal().Out(name_ + ": face " + text + "\n");
}

// ---- ConsoleHost ----

ConsoleHost::ConsoleHost(Terminal& terminal, HostOptions options)
    : terminal_(terminal),
      options_(options),
      windows_([this](const std::string& text) { terminal_.Out(text); },
               [this](const std::string& previous, const std::string& picture) {
                 terminal_.Redraw(previous, picture);
               }) {}

InstanceSite& ConsoleHost::NewSite(std::string name) {
  sites_.push_back(std::make_unique<InstanceSite>(*this, std::move(name)));
  return *sites_.back();
}

void ConsoleHost::Retire(InstanceSite& site) {
  // With no control, FaceDue and DrawFace do nothing; the site itself stays owned by sites_.
  site.Attach(nullptr);
}

void ConsoleHost::MsgBox(std::string_view prompt, std::optional<std::string_view> title) {
  const std::string heading(title ? *title : std::string_view("dmxhost"));
  const auto lines = PromptLines(prompt);
  // Width counts the characters between the two border pluses. For heading dmxhost and prompt
  // Hello it is max(7+4, 5+2, 6+2) = 11, so every row is 13 characters.
  std::size_t width = heading.size() + 4;
  for (const auto& l : lines) width = std::max(width, l.size() + 2);
  const std::string ok = "[ OK ]";
  width = std::max(width, ok.size() + 2);

  std::string box = "+-- " + heading + " " + std::string(width - heading.size() - 4, '-') + "+\n";
  for (const auto& l : lines) box += "| " + l + std::string(width - l.size() - 1, ' ') + "|\n";
  // With width 11, pad is 2 and three spaces follow the button, which puts the odd space on the
  // right.
  const std::size_t pad = (width - ok.size()) / 2;
  box += "|" + std::string(pad, ' ') + ok + std::string(width - pad - ok.size(), ' ') + "|\n";
  box += "+" + std::string(width, '-') + "+\n";
  // Faces and windows changed before the message are drawn above the box.
  Repaint();  // what led up to the box comes first
  if (messageSink_) {
    terminal_.Out(box + "(message box shown in the web console)\n");
    messageSink_(heading, prompt);
  } else if (terminal_.interactive()) {
    terminal_.Out(box);
    terminal_.WaitForEnter("[Enter: OK] ");
  } else {
    terminal_.Out(box + "(message box answered OK)\n");
  }
}

void ConsoleHost::Beep() {
  terminal_.Bell();
  terminal_.Out("(beep)\n");
}

void ConsoleHost::DoEvents() {
  HandleEvent(std::chrono::steady_clock::now() + kEventSlice);
}

// until is on Clock's scale; rounding up keeps the wait from ending before that time.
void ConsoleHost::DoEventsUntil(double until) {
  HandleEvent(start_ + std::chrono::ceil<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(until)));
}

void ConsoleHost::HandleEvent(std::chrono::steady_clock::time_point deadline) {
  // A wait never outlasts the next due activity, so fades and playbacks are not delayed by it.
  if (const Deadline next = NextActivity(); next && *next < deadline) deadline = *next;
  if (terminal_.interactive()) {
    terminal_.Poll(deadline);
    while (auto line = terminal_.TakeLine()) {
      if (lineHandler_) lineHandler_(*line);
    }
  } else {
    // In a script no descriptor is watched (fd -1), so only the deadline or a signal ends the
    // wait.
    AwaitEvent(-1, deadline);
  }
  RunActivities();
  if (RepaintDue()) Repaint();
}

void ConsoleHost::RunActivities() {
  if (betweenEvents_) betweenEvents_();
  // All due activities are judged against a single clock reading; failures go to standard error
  // with the program prefix.
  activities_.RunDue(
      Clock(), [this](const std::string& failure) { terminal_.Err("dmxhost: " + failure + "\n"); });
}

Deadline ConsoleHost::NextActivity() const {
  const std::optional<double> due = activities_.NextDue();
  if (!due) return std::nullopt;
  // Rounded up as in DoEventsUntil, so a wait ending here does not end before the activity is due.
  return start_ + std::chrono::ceil<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(*due));
}

double ConsoleHost::Clock() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ConsoleHost::Repaint() {
  // A window's activation may change what is drawn (the pointer): draw until
  // nothing is left. Each window is activated once, so this ends.
  do {
    for (const auto& site : sites_) site->DrawFace();
    // A capable screen shows the pointer as a busy state in the prompt; otherwise each change is
    // printed once as a line.
    if (pointer_ != drawnPointer_ && terminal_.screenCapable()) {
      // In the prompt, where it leaves the pictures above it in place.
      drawnPointer_ = pointer_;
      terminal_.SetBusy(pointer_ == kepdmx::kPointerHourglass);
    } else if (pointer_ != drawnPointer_) {
      drawnPointer_ = pointer_;
      const std::string name = pointer_ == kepdmx::kPointerHourglass ? "hourglass"
                               : pointer_ == kepdmx::kPointerDefault ? "default"
                                                                     : std::to_string(pointer_);
      terminal_.Out("(pointer: " + name + ")\n");
    }
    windows_.Repaint();
  } while (RepaintDue());
}

bool ConsoleHost::RepaintDue() const {
  // Must cover everything Repaint draws, since Repaint loops on it and HandleEvent skips drawing
  // when it is false.
  return pointer_ != drawnPointer_ || windows_.RepaintDue() ||
         std::any_of(sites_.begin(), sites_.end(), [](const auto& s) { return s->FaceDue(); });
}

}  // namespace dmxhost
