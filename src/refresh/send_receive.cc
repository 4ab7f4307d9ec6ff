// Send and Receive: levels go through the channel buffers, which the refresh
// engine copies to the cards and back. In direct mode (hardware repeat) they
// also reach the card at once.
#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/numeric.h"
#include "param_rows.h"
#include "refresh/second_universe.h"

namespace kepdmx {
namespace {

constexpr int kLastChannel = card::kChannels - 1;

// Hardware repeat on the universe: Send and Receive then also access its card.
// Only a universe that discovery found a card for is accessed; the others have
// no card behind their address entry. The caller also checks, holding the card,
// that the universe's type was identified there: while discovery and
// initialisation rearrange the table, the address can name another card.
bool DirectAccess(ModDMX& m, int u) {
  return m.settings.ParamTable[u][card::kRepeatRow].load(std::memory_order_relaxed) ==
             card::kHardRepeat &&
         u < m.cards.UniverseCount.load();
}

// Sets a mark that the refresh takes with an exchange. Release order is all a
// mark needs: a cycle whose exchange takes this store sees the level stored
// before it, and one that took the mark earlier leaves this store for the next
// tick. (Skipping the store when the mark reads as set would not be safe: the
// level could still be on its way while a cycle takes the earlier mark, and no
// mark would be left for it.) On common hardware this is a plain store.
void SetMark(std::atomic<std::uint8_t>& mark) {
  mark.store(1, std::memory_order_release);
}

// Stores a level for the refresh. Level first, mark last: a cycle that takes
// the mark sees the level, and a mark set after the cycle took the old one
// survives until the next tick.
[[gnu::always_inline]] inline void StoreLevel(ModDMX& m, int u, std::int16_t channel,
                                              std::uint8_t value) {
  m.buffers.OutputBuffer[LevelIndex(channel, u)].store(value, std::memory_order_relaxed);
  SetMark(m.buffers.OutputDirty[u]);
  // The dual card's cycle writes both universes under the first one's mark.
  if (IsSecondUniverse(m.cards, u)) SetMark(m.buffers.OutputDirty[u - 1]);
}

// A level in hardware repeat: to the card itself, then stored as any other.
// Out of line and called last: an application sends thousands of levels a
// frame, and the usual path should not carry this one's registers and stack.
[[gnu::noinline]] std::uint8_t SendDirect(Runtime& rt, ModDMX& m, int u, std::int16_t channel,
                                          std::uint8_t value) {
  const std::int16_t address = m.cards.CardAddress[u].load();
  const auto base = IsSecondUniverse(m.cards, u) ? card::kOutputSecond : card::kOutput;
  {
    // Held for the one write, so it never lands in the middle of a cycle.
    auto hold = m.cardState.locks.HoldCard(address);
    if (m.cardState.IdentifiedAt(u, address)) {
      rt.driver().vbWByte(address, static_cast<std::int16_t>(base + channel), value);
    }
  }
  StoreLevel(m, u, channel, value);
  return value;
}

}  // namespace

std::uint8_t DMX::Send(std::uint8_t Universe, std::int16_t Channel, std::uint8_t Wert) {
  if (Channel > kLastChannel) return 0;
  if (Universe >= kUniverses || Channel < 0) ThrowSubscriptOutOfRange();
  ModDMX& m = ModuleOf(runtime_);
  const int u = Universe;
  SetMark(m.buffers.SendRequested[u]);
  if (DirectAccess(m, u)) [[unlikely]] {
    return SendDirect(runtime_, m, u, Channel, Wert);
  }
  StoreLevel(m, u, Channel, Wert);
  return Wert;
}

std::uint8_t DMX::Receive(std::uint8_t Universe, std::int16_t Channel) {
  if (Channel > kLastChannel) return 0;
  if (Universe >= kUniverses) ThrowSubscriptOutOfRange();
  ModDMX& m = ModuleOf(runtime_);
  const int u = Universe;
  if (m.buffers.ReceiveEnabled[u].load() == 0) {
    // The first call only enables receiving; the dual card's cycle follows the
    // first universe's flag.
    m.buffers.ReceiveEnabled[u].store(1);
    if (IsSecondUniverse(m.cards, u)) m.buffers.ReceiveEnabled[u - 1].store(1);
    return 0;
  }
  if (Channel < 0) ThrowSubscriptOutOfRange();
  if (DirectAccess(m, u)) {
    const std::int16_t address = m.cards.CardAddress[u].load();
    const auto base = IsSecondUniverse(m.cards, u) ? card::kInputSecond : card::kInput;
    auto hold = m.cardState.locks.HoldCard(address);
    if (m.cardState.IdentifiedAt(u, address)) {
      return ToByte(runtime_.driver().vbRByte(address, static_cast<std::int16_t>(base + Channel)));
    }
  }
  return m.buffers.InputBuffer[LevelIndex(Channel, u)].load(std::memory_order_relaxed);
}

}  // namespace kepdmx
