// Card initialisation: identify the card's type from the report of the running
// 12 MHz image, load the image of that type, give a dual-universe card its second
// universe, and report one status line in the info window.
#include <exception>
#include <optional>
#include <string>

#include "card/card_state.h"
#include "card_map.h"
#include "control/host_wait.h"
#include "control/mod_dmx.h"
#include "init/firmware_loader.h"
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/numeric.h"
#include "refresh/refresh_engine.h"
#include "ui/busy_cursor.h"

namespace kepdmx {
namespace {

constexpr float kIdentifyRunSeconds = 0.1f;
constexpr const char* kFailureTitle = "PelorinaDMX_Steuerelement";

// A number as text with a blank in front when it is not negative.
std::string SignedText(long v) {
  return v < 0 ? std::to_string(v) : " " + std::to_string(v);
}

// A dual card at u takes u + 1 as well: the entries from u + 1 up to the first one
// past the universes in use move up by one, then u + 1 receives the card's
// address. Entry 15 is never written: with 15 or more universes in use this fails
// before anything moves.
//
// A level sent to u + 1 while it was still another card's universe marked only
// u + 1; the dual card's cycle follows u's mark, so it is carried over.
void DoubleDualCard(ModDMX& m, std::uint8_t u) {
  auto& address = m.cards.CardAddress;
  const int n = m.cards.UniverseCount.load();
  if (n >= kUniverses - 1) ThrowSubscriptOutOfRange();
  for (int j = n; j >= u + 1; --j) address[j].store(address[j - 1].load());
  address[u + 1].store(address[u].load());
  if (m.buffers.OutputDirty[u + 1].load() != 0) m.buffers.OutputDirty[u].store(1);
}

bool TakesSecondUniverse(const ModDMX& m, std::uint8_t u) {
  return u <= 13 && (u == 0 || m.cards.CardAddress[u].load() != m.cards.CardAddress[u - 1].load());
}

}  // namespace

std::string DMX::DeviceName(std::uint8_t Universe) {
  if (Universe >= kUniverses) ThrowSubscriptOutOfRange();
  switch (ModuleOf(runtime_).cardState.CardType[Universe].load()) {
    case card::kTypeA12:
      return "KEP 7310A / 12";
    case card::kTypeA16:
      return "KEP 7310A / 16";
    case card::kTypeD2:
      return "KEP 7310D2/ 16";
    default:
      return "Unknown         ";
  }
}

void DMX::InitCard(std::uint8_t Universe) {
  ModDMX& m = ModuleOf(runtime_);
  const std::uint8_t u = Universe;
  BusyCursorOn(site_);
  // The card is held against the refresh for as long as this works on it,
  // across the waits as well (the lock is recursive, so calls that arrive
  // through the event pump may hold it again).
  std::optional<CardLocks::Hold> hold;
  try {
    if (u >= kUniverses) ThrowSubscriptOutOfRange();
    std::uint8_t attempt = 1;
    const std::int16_t address = m.cards.CardAddress[u].load();
    if (address > 255) {
      hold.emplace(m.cardState.locks.HoldCard(address));
      auto identify = [&](std::uint8_t type) { m.cardState.Identify(u, type, address); };
      identify(card::kTypeA12);
      std::int16_t r = 0;
      for (;;) {
        r = LoadFirmware(runtime_, site_, u);
        CardStart(runtime_, u);
        Wait(site_, kIdentifyRunSeconds);
        CardStop(runtime_, u);
        const std::int16_t t = runtime_.driver().vbRByte(address, card::kTypeReport);
        if (t == card::kTypeA12 || t == card::kTypeA16) {
          identify(static_cast<std::uint8_t>(t));
          r = LoadFirmware(runtime_, site_, u);
          break;
        }
        if (t == card::kTypeD2) {
          identify(card::kTypeD2);
          if (TakesSecondUniverse(m, u)) DoubleDualCard(m, u);
          r = LoadFirmware(runtime_, site_, u);
          break;
        }
        if (attempt == 1) {
          // Unrecognised: try once more with the dual-universe image.
          attempt = 2;
          identify(card::kTypeD2);
          LoadFirmware(runtime_, site_, u);
          continue;
        }
        identify(ToByte(t));
        break;
      }

      std::string line = SignedText(u) + std::string(20, ' ') + DeviceName(u);
      if (r != 0) {
        line += "MHz    Adr.: ";
      } else {
        site_.Beep();
        line += "    Adr.: ";
      }
      line += SignedText(m.cards.CardAddress[u].load());
      line += r != 0 ? "      OK" : "      NO OS";
      line += "\r\n";
      FrmInfo& info = m.frmInfo;
      info.SetInfoText(site_, info.InfoText(site_) + line);

      CardStart(runtime_, u);
      hold.reset();  // the card's work is done; the refresh may have it again
    }
    m.frmInfo.Show(site_);
    m.settings.ParamsDirty[u].store(1);
    BusyCursorOff(site_);
  } catch (const std::exception&) {
    hold.reset();
    site_.Beep();
    std::string name;
    try {
      name = DeviceName(u);
    } catch (...) {
      // No card can be named for a universe outside the table: the error goes
      // to the caller, without the hourglass.
      BusyCursorOff(site_);
      throw;
    }
    site_.MsgBox("Fehler beim Initialisieren von Universe.: " + SignedText(u) +
                     " vom Typ: " + name + " Karte !",
                 kMsgBoxOkOnly, kFailureTitle);
    BusyCursorOff(site_);
  }
}

}  // namespace kepdmx
