// Port to the host that holds a control: the services a DMX instance takes from
// its host application, all called on the host's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kepdmx/bool16.h"
#include "kepdmx/export.h"
#include "kepdmx/property_value.h"
#include "kepdmx/window_services.h"

namespace kepdmx {

inline constexpr int kMsgBoxOkOnly = 0;
inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerHourglass = 11;

struct LibraryVersion {
  int major = 0, minor = 0, revision = 0;
};

// The store a host hands to the save and load handlers.
class KEPDMX_API PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // The value stored under key, typed; fallback when the key is absent.
  virtual PropertyValue ReadProperty(std::string_view key, const PropertyValue& fallback) = 0;
  // Stores value under key; a host may leave out a value equal to fallback.
  virtual void WriteProperty(std::string_view key, const PropertyValue& value,
                             const PropertyValue& fallback) = 0;
};

// Every service may throw kepdmx::Error with the host's own number.
class KEPDMX_API HostSite {
 public:
  virtual ~HostSite() = default;

  // Ambient mode: True in run mode, False in design mode; asked at each use.
  virtual Bool16 UserMode() = 0;
  // A property changed; a failure is raised to the setter's caller.
  virtual void PropertyChanged(std::string_view name) = 0;
  // The name the host gives this instance.
  virtual std::string InstanceName() = 0;

  // The control's own enabled state and size, as the host keeps them. Setting
  // the size may notify a resize at once, from inside the call.
  virtual Bool16 Enabled() = 0;
  virtual void SetEnabled(Bool16 enabled) = 0;
  virtual float Width() = 0;
  virtual float Height() = 0;
  virtual void SetWidth(float twips) = 0;
  virtual void SetHeight(float twips) = 0;

  // A modal message box; returns once the user has pressed OK.
  virtual void MsgBox(std::string_view prompt, int buttons,
                      std::optional<std::string_view> title) = 0;
  virtual void Beep() = 0;
  // Handles pending host events (user input, window events, scripted calls).
  virtual void DoEvents() = 0;
  // Seconds with fractions from a clock that never restarts (no wrap at midnight).
  virtual double Clock() = 0;
  // Screen pointer over all host windows: kPointerDefault or kPointerHourglass.
  virtual void SetMousePointer(int pointer) = 0;
  // The control library's own version.
  virtual LibraryVersion Version() = 0;
  virtual WindowServices& Windows() = 0;
};

}  // namespace kepdmx
