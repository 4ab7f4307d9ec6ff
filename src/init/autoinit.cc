// Automatic initialisation: discover every card, initialise each universe,
// count the second universe of each dual card, and show the result for three
// seconds.
#include <string>

#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/numeric.h"

namespace kepdmx {
namespace {

std::string VersionText(const LibraryVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

}  // namespace

void DMX::Autoinit() {
  ModDMX& m = ModuleOf(runtime_);
  CardTable& cards = m.cards;
  FindCards();
  if (cards.UniverseCount.load() == 0) {
    site_.MsgBox("Keine Karte gefunden!", kMsgBoxOkOnly, "KEPDMX V" + VersionText(site_.Version()));
    return;
  }
  // The count is read anew before every pass: a dual card found on the way adds
  // its second universe, which a later pass visits. Only a dual card just
  // initialised at its first universe counts one more: an equal entry above
  // any other universe is one that an earlier discovery left, and no card.
  auto address = [&cards](int u) { return cards.CardAddress[u].load(); };
  for (int i = 0; i < cards.UniverseCount.load(); ++i) {
    InitCard(ToByte(i));
    const bool firstOfDual =
        m.cardState.CardType[i].load() == card::kTypeD2 && (i == 0 || address(i) != address(i - 1));
    if (i < kUniverses - 1 && firstOfDual && address(i) == address(i + 1)) {
      cards.UniverseCount.store(ToByte(cards.UniverseCount.load() + 1));
    }
  }
  FrmInfo& info = m.frmInfo;
  info.Show(site_);
  info.SetCaption(site_, "Tandeko Steuerelement Version " + VersionText(site_.Version()));
  info.SetOkEnabled(site_, true);
  info.FocusOk(site_);
  info.TimedClose(site_);
}

}  // namespace kepdmx
