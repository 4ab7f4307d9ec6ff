// A ready host for programs without a window system: DMX instances on the
// process's runtime (the driver library, the POSIX timer), with a host site that
// asks nothing of the program. A whole program:
//
//   kepdmx::Host host{"show.toml"};   // the instances stored in a form file
//   host.control().Send(0, 10, 255);
//
// The host runs in run mode (the refresh runs while Enabled), keeps each
// instance's enabled state and size, pumps its own events while the control
// waits, and hands message boxes, beeps, the busy pointer, the info window and
// property notifications to the program's callbacks. A message box or the info
// window without a callback is written to standard error. Use a host from one
// thread, as the control: the refresh runs on the timer's thread by itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/export.h"
#include "kepdmx/form_file.h"
#include "kepdmx/runtime.h"

namespace kepdmx {

// The info window as the control shows it.
struct InfoWindowView {
  bool open = false;  // shown and not closed since
  std::string caption;
  std::vector<std::string> lines;  // the text box, one entry per line
  bool okEnabled = false;
};

// Each may be left empty.
struct HostCallbacks {
  // A message box, answered OK at once. Without a callback: written to
  // standard error as "NAME: PROMPT" (with the title, when there is one).
  std::function<void(std::string_view instance, std::string_view prompt,
                     std::optional<std::string_view> title)>
      messageBox;
  std::function<void()> beep;
  // kPointerDefault or kPointerHourglass (busy).
  std::function<void(int pointer)> pointer;
  // After every change of the info window. Without a callback: the caption
  // when it opens and each new line are written to standard error.
  std::function<void(const InfoWindowView& window)> infoWindow;
  std::function<void(std::string_view instance, std::string_view property)> propertyChanged;
};

struct HostOptions {
  bool runMode = true;  // false: design mode, where the refresh never starts
  HostCallbacks callbacks;
};

class KEPDMX_API Host {
 public:
  // One instance, "DMX1", with the defaults of a new control.
  explicit Host(HostOptions options = {});
  // The instances a form file stores, one per table, in the file's order.
  // Errors: FormFileError, also for an error the control raises while loading
  // ("PATH:LINE: error N: meaning (NAME.Key)"); the instances loaded before it
  // end again.
  explicit Host(const std::string& formPath, HostOptions options = {});
  // The same on another runtime, which must outlive the host.
  Host(Runtime& runtime, HostOptions options);
  Host(Runtime& runtime, const std::string& formPath, HostOptions options);
  // Terminates every instance, the newest first.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The first instance. Errors: std::out_of_range when there is none.
  DMX& control();
  // The instance of that name. Errors: std::out_of_range.
  DMX& control(std::string_view name);
  // The instances' names, in their order.
  std::vector<std::string> names() const;
  // A new instance with the defaults of a new control. Errors:
  // std::invalid_argument for a name in use or one with other characters than
  // letters, digits, '_' and '-'; the control's errors.
  DMX& Add(const std::string& name);
  // Terminates the instance of that name. Errors: std::out_of_range.
  void Remove(std::string_view name);

  // Writes every instance's stored properties to path, replacing the file as a
  // whole; without a path, to the form file the host was made from or last
  // saved to. Errors: FormFileError; std::logic_error when there is no file.
  void Save();
  void Save(const std::string& path);
  const std::string& formPath() const noexcept;

  // The info window now; closed when none is open.
  const InfoWindowView& infoWindow() const noexcept;
  // Presses the info window's OK button (nothing when it is disabled or
  // closed) or its close box, as a user would. From inside a callback (inside a
  // call into the control) the press waits for the control's next event pump.
  void PressInfoOk();
  void CloseInfoWindow();

  // Lets the host handle what is pending, as the control does while it waits.
  void PumpEvents();

  // The frame is complete: the refresh runs as soon as a frame time has passed
  // since the last one (Runtime::CommitFrame). False when no refresh runs.
  bool CommitFrame();

  Runtime& runtime() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kepdmx
