// The DMX control: drives DMX512 interface cards for up to 16 universes.
//
// A host creates an instance on a Runtime (shared by every instance created on
// it: settings, card tables, channel buffers, timer) with its own HostSite, then
// calls UserControl_InitProperties for a new control or UserControl_ReadProperties
// for a stored one. Every member runs on the host's thread. Failures are thrown as
// kepdmx::Error carrying the runtime error number.
#pragma once

#include <cstdint>
#include <string>

#include "kepdmx/bool16.h"
#include "kepdmx/export.h"
#include "kepdmx/host_site.h"
#include "kepdmx/runtime.h"

namespace kepdmx {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb kIndicatorGreen{0, 255, 0};
inline constexpr Rgb kIndicatorRed{255, 0, 0};

// The control's face: one label covering the whole control.
struct Label {
  std::string caption;
  Rgb backColor;
  float left = 0, top = 0, width = 0, height = 0;  // twips
  bool centred = true;
};

inline constexpr float kControlSize = 460.0f;  // twips, both sides

class KEPDMX_API DMX {
 public:
  DMX(Runtime& runtime, HostSite& site);
  DMX(const DMX&) = delete;
  DMX& operator=(const DMX&) = delete;

  // ---- Methods, in interface order ----
  // Finds and initialises every card, then shows the info window for three
  // seconds. Errors: those of the info window's host services.
  void Autoinit();
  // Probes the four card base addresses. Reports its own failures in message boxes.
  void FindCards();
  // Stores a level; in direct mode also writes it to the card. Errors: 9 for a
  // universe above 15 or a negative channel; driver errors in direct mode.
  std::uint8_t Send(std::uint8_t Universe, std::int16_t Channel, std::uint8_t Wert = 0);
  // A received level. Errors: 9 (universe above 15, negative channel); 6 for a
  // driver read outside 0..255 and driver errors, in direct mode.
  std::uint8_t Receive(std::uint8_t Universe = 0, std::int16_t Channel = 0);
  // Model name of the universe's card type. Errors: 9 for a universe above 15.
  std::string DeviceName(std::uint8_t Universe = 0);
  std::uint8_t UniversesAvailable();
  // Base address of the universe's card. Errors: 9 for a universe above 15.
  std::int16_t DeviceAdr(std::uint8_t Universe = 0);
  // The system directory followed by a separator.
  std::string WinSysPath();
  // Identifies and loads a card. Reports its own failures; error 9 for a universe above 15.
  void InitCard(std::uint8_t Universe = 0);
  // Frame length in milliseconds. Errors: 6 when the frame time leaves 16 bits.
  float PackageLength();

  // ---- Properties: getter, then setter ----
  // Setters raise the host's notification errors.
  Bool16 Enabled();
  void Enabled(Bool16 v);
  std::int16_t Channels();
  void Channels(std::int16_t v);  // Errors: 6 for a negative count.
  std::uint8_t Startsync();
  void Startsync(std::uint8_t v);
  std::uint8_t Startbyte();
  void Startbyte(std::uint8_t v);
  std::uint8_t IdleTime();
  void IdleTime(std::uint8_t v);
  Bool16 Softrepeat();
  void Softrepeat(Bool16 v);
  std::uint8_t Interdigit_Time();
  void Interdigit_Time(std::uint8_t v);
  std::int16_t IntervalTime();
  void IntervalTime(std::int16_t v);  // Errors: 6 from PackageLength.
  Bool16 Automatic_Init();
  void Automatic_Init(Bool16 v);

  // ---- Handlers of host events ----
  void UserControl_Initialize();
  void UserControl_InitProperties();
  void UserControl_ReadProperties(PropertyBag& bag);
  void UserControl_WriteProperties(PropertyBag& bag);
  void UserControl_Resize();
  void UserControl_Terminate();

  // The face, for the host to draw.
  const Label& lblDMX() const noexcept { return lblDMX_; }

  Runtime& runtime() noexcept { return runtime_; }
  HostSite& site() noexcept { return site_; }

 private:
  KEPDMX_LOCAL void MarkParamsDirty();
  KEPDMX_LOCAL void StartTimer();
  KEPDMX_LOCAL void StopTimer();

  Runtime& runtime_;
  HostSite& site_;
  Label lblDMX_;
  bool resizing_ = false;
};

}  // namespace kepdmx
