// The host side of dmxhost: one ConsoleHost for the process (terminal, windows,
// event pump, clock, pointer) and one InstanceSite per DMX instance, through
// which that instance takes its host services.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "activity.h"
#include "kepdmx/basic_host_site.h"
#include "kepdmx/dmx.h"
#include "terminal.h"
#include "terminal_windows.h"

namespace dmxhost {

class ConsoleHost;

// The enabled state, the size and the version are BasicHostSite's.
class InstanceSite final : public kepdmx::BasicHostSite {
 public:
  InstanceSite(ConsoleHost& host, std::string name);

  const std::string& name() const noexcept { return name_; }
  // The control this site holds, for drawing its face; null before it exists.
  void Attach(const kepdmx::DMX* control) { control_ = control; }
  // Heard on every change notification (the host uses it while loading).
  std::function<void(std::string_view)> onPropertyChanged;
  // Properties changed since the instance was last loaded or saved.
  bool modified = false;

  kepdmx::Bool16 UserMode() override;
  void PropertyChanged(std::string_view name) override;
  std::string InstanceName() override { return name_; }
  void MsgBox(std::string_view prompt, int buttons, std::optional<std::string_view> title) override;
  void Beep() override;
  void DoEvents() override;
  double Clock() override;
  void SetMousePointer(int pointer) override;
  kepdmx::WindowServices& Windows() override;

  // Prints the face when it changed since it was last printed.
  void DrawFace();
  // The face changed since it was last printed.
  bool FaceDue() const;
  // The face as text: `[DMX/0.15] green`.
  std::string Face() const;

 private:
  ConsoleHost& host_;
  const std::string name_;
  const kepdmx::DMX* control_ = nullptr;
  std::optional<kepdmx::Label> drawnFace_;
};

struct HostOptions {
  bool designMode = false;
  bool verbose = false;  // print every change notification
  bool json = false;     // JSON Lines from the commands that have it
};

class ConsoleHost {
 public:
  ConsoleHost(Terminal& terminal, HostOptions options);

  Terminal& terminal() noexcept { return terminal_; }
  TerminalWindows& windows() noexcept { return windows_; }
  // What runs on this thread over time (fades, playbacks, live views): the
  // event pump runs what is due and never sleeps past the next one.
  Activities& activities() noexcept { return activities_; }
  const HostOptions& options() const noexcept { return options_; }

  // A site for a new instance. Sites stay alive until the host ends, also after
  // their instance is gone: the shared info window calls back into the site
  // that loaded it for as long as it stays open.
  InstanceSite& NewSite(std::string name);
  // The site no longer draws a face.
  void Retire(InstanceSite& site);

  // Runs each line typed during the event pump (interactive only).
  void SetLineHandler(std::function<void(const std::string&)> handler) {
    lineHandler_ = std::move(handler);
  }

  // Work for this thread that other threads hand in (the web console's
  // requests): run between events, before the activities; empty: none.
  void SetBetweenEvents(std::function<void()> work) { betweenEvents_ = std::move(work); }
  // Where message boxes go besides the terminal (the web console shows them);
  // while set, a box does not wait for Enter, so the host's thread goes on.
  using MessageSink = std::function<void(std::string_view title, std::string_view prompt)>;
  void SetMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }

  // The services every site shares.
  void MsgBox(std::string_view prompt, std::optional<std::string_view> title);
  void Beep();
  // The longest DoEvents waits for an event. The control calls it in loops
  // that run until the clock passes a time the host is not told (0.1 s of card
  // identification, the info window's three seconds): such a loop ends at most
  // this much late, and wakes the host 100 times a second instead of spinning.
  static constexpr std::chrono::milliseconds kEventSlice{10};

  // Handles the next event, waiting kEventSlice for it at most.
  void DoEvents();
  // Waits for the next event until the clock reads `until` at the latest,
  // handles it and draws what changed. Interactive: a key, and the lines it
  // finishes run; script: nothing is read, so a script runs the same every
  // time, and only a signal ends the wait early. The caller checks whether its
  // own wait is over.
  void DoEventsUntil(double until);
  // Runs the work handed in from other threads and the activities due now; a
  // failed activity is reported on standard error.
  void RunActivities();
  // When the next activity is due, for a wait that must end then.
  Deadline NextActivity() const;
  // Seconds since the host started, from the steady clock.
  double Clock() const;
  void SetMousePointer(int pointer) { pointer_ = pointer; }
  // Draws what changed: windows, faces, the pointer.
  void Repaint();
  // Something changed that Repaint would draw or deliver.
  bool RepaintDue() const;

 private:
  // Waits for one event until deadline at the latest, handles it, draws.
  void HandleEvent(std::chrono::steady_clock::time_point deadline);

  Terminal& terminal_;
  HostOptions options_;
  TerminalWindows windows_;
  Activities activities_;
  std::function<void(const std::string&)> lineHandler_;
  std::function<void()> betweenEvents_;
  MessageSink messageSink_;
  std::deque<std::unique_ptr<InstanceSite>> sites_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int pointer_ = kepdmx::kPointerDefault;
  int drawnPointer_ = kepdmx::kPointerDefault;
};

}  // namespace dmxhost
