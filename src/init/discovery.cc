// Card discovery: the presence check, the probe of the four base addresses and
// the small methods that expose the address table.
#include <algorithm>
#include <exception>
#include <string>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"

namespace kepdmx {
namespace {

constexpr const char* kNoCardMessage = "Keine Karte gefunden!";
constexpr const char* kDriverMissingMessage =
    "kepdmx33.dll not found. Please copy this dll into the windows system directory.";
constexpr const char* kSearchFailedMessage = "Error while searching for Cards.";
// Separator after the system directory; a path on this platform.
constexpr char kPathSeparator = '/';

}  // namespace

void DMX::FindCards() {
  ModDMX& m = ModuleOf(runtime_);
  CardDriver& driver = runtime_.driver();
  bool probing = false;  // stage 1 until the presence check has passed
  try {
    m.cards.UniverseCount.store(0);
    if (driver.vbCardAdr(0) < 1) {
      m.cards.UniverseCount.store(0);
      site_.Beep();
      site_.MsgBox(kNoCardMessage, kMsgBoxOkOnly, std::nullopt);
      return;
    }
    probing = true;
    for (const std::int16_t address : card::kCandidateAddresses) {
      auto hold = m.cardState.locks.HoldCard(address);
      const std::int16_t saved = driver.vbRByte(address, card::kProbeOffset);
      driver.vbWByte(address, card::kProbeOffset, card::kProbeValue);
      if (driver.vbRByte(address, card::kProbeOffset) == card::kProbeValue) {
        const std::uint8_t n = m.cards.UniverseCount.load();
        m.cards.CardAddress[n].store(address);
        m.cards.UniverseCount.store(static_cast<std::uint8_t>(n + 1));
        driver.vbWByte(address, card::kProbeOffset, saved);
      }
      // A read-back other than the test value: no card; the 123 stays.
    }
  } catch (const std::exception&) {
    site_.MsgBox(probing ? kSearchFailedMessage : kDriverMissingMessage, kMsgBoxOkOnly,
                 std::nullopt);
  }
}

std::uint8_t DMX::UniversesAvailable() {
  return ModuleOf(runtime_).cards.UniverseCount.load();
}

std::int16_t DMX::DeviceAdr(std::uint8_t Universe) {
  if (Universe >= kUniverses) ThrowSubscriptOutOfRange();
  return ModuleOf(runtime_).cards.CardAddress[Universe].load();
}

std::string DMX::WinSysPath() {
  // The directory is asked for in a buffer of 255 characters, its terminating
  // zero included: one that does not fit gives none of it.
  constexpr std::size_t kBufferSize = 255;
  std::string directory = runtime_.systemDirectory().Path();
  if (directory.size() >= kBufferSize) directory.clear();
  return directory + kPathSeparator;
}

}  // namespace kepdmx
