#include "init/firmware_loader.h"

#include <exception>
#include <string>
#include <string_view>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "firmware_images.h"
#include "kepdmx/error.h"
#include "kepdmx/numeric.h"
#include "refresh/refresh_engine.h"

namespace kepdmx {
namespace {

std::string_view ImageOf(std::uint8_t cardType) {
  switch (cardType) {
    case card::kTypeA12:
      return firmware::kFirmwareA12;
    case card::kTypeA16:
      return firmware::kFirmwareA16;
    case card::kTypeD2:
      return firmware::kFirmwareD2;
    default:
      throw Error(5, "No firmware image for card type " + std::to_string(cardType));
  }
}

std::string TransferFailedMessage(std::uint8_t u, std::int16_t i) {
  return "Fehler beim Übertragen vom Betriebssystem für Universe " + std::to_string(u) + " am " +
         std::to_string(i) + "Byte";
}

}  // namespace

std::int16_t LoadFirmware(Runtime& rt, HostSite& site, std::uint8_t u) {
  ModDMX& m = ModuleOf(rt);
  CardDriver& driver = rt.driver();
  std::int16_t i = 0;  // byte index reached, named by the failure message
  try {
    if (u >= kUniverses) ThrowSubscriptOutOfRange();
    const std::int16_t address = m.cards.CardAddress[u].load();
    const auto hold = m.cardState.locks.HoldCard(address);
    CardStop(rt, u);
    if (address <= 255) return 0;  // no card at this entry

    const std::string_view image = ImageOf(m.cardState.CardType[u].load());
    const int size = firmware::ImageSize(image);
    // Mismatches alternate over the whole transfer: 1 repeats the byte, 2 passes over it.
    std::uint8_t attempt = 1;
    while (i < size) {
      const std::uint8_t v = firmware::DecodePair(image, i);
      static_cast<void>(ToInteger(driver.vbWByte(address, i, v)));
      const std::int16_t r = driver.vbRByte(address, i);
      if (r == v) {
        ++i;
      } else if (attempt == 1) {
        attempt = 2;
        if (i == 0) ++i;  // byte 0 is never written a second time
      } else {
        attempt = 1;
        ++i;  // the differing byte stays as the card holds it
      }
    }
    return ToInteger(size);
  } catch (const std::exception&) {
    site.MsgBox(TransferFailedMessage(u, i), kMsgBoxOkOnly, std::nullopt);
    return 0;
  }
}

}  // namespace kepdmx
