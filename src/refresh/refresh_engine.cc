// The refresh engine: every tick walks the universes in use and runs the cycle
// of each one's card type. A run of bytes goes to the driver as one block,
// which a driver without a fast path receives as one call per byte.
//
// The tick shares the tables with the host's thread. Marks (ParamsDirty, the
// dual card's OutputDirty) are taken with exchange before the work they ask
// for, so a mark set while the cycle writes survives for the next tick; a cycle
// that fails puts its taken marks back. The A16 direction switch clears its
// flag with compare-exchange, so it only consumes a flag it has seen set. A card
// that the host's thread holds is skipped, never waited for.
#include "refresh/refresh_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <span>

#include "card/param_encoding.h"
#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/numeric.h"
#include "param_rows.h"

namespace kepdmx {
namespace {

using Flag = std::atomic<std::uint8_t>;

// Runs work when the mark is set. The mark is cleared first, so one set while
// the work runs is seen at the next tick; a failed work puts it back.
template <class Work>
void WhenMarked(Flag& mark, Work&& work) {
  if (mark.exchange(0) == 0) return;
  try {
    work();
  } catch (...) {
    mark.store(1);
    throw;
  }
}

// The universe's block, encoded for the card type, to 0x3F0..0x3FF in order.
void WriteBlock(Runtime& rt, int u, std::int16_t address, std::uint8_t cardType) {
  ModDMX& m = ModuleOf(rt);
  ParamBlock rows;
  for (int r = 0; r < card::kParamBlockSize; ++r) {
    rows[r] = m.settings.ParamTable[u][r].load(std::memory_order_relaxed);
  }
  const ParamBlock block = EncodeParamBlock(cardType, rows);
  std::array<CardByte, card::kParamBlockSize> bytes;
  for (int r = 0; r < card::kParamBlockSize; ++r) {
    bytes[r] = {static_cast<std::int16_t>(card::kParamBlock + r), block[r]};
  }
  rt.driver().WriteBytes(address, bytes);
}

std::int16_t Offset(std::int16_t base, int ch) {
  return static_cast<std::int16_t>(base + ch);
}

std::uint8_t OutputLevel(ModDMX& m, int ch, int u) {
  return m.buffers.OutputBuffer[LevelIndex(ch, u)].load(std::memory_order_relaxed);
}

// Up to two universes' channels, byte by byte in channel order (a dual card's
// two universes interleaved, as its cycle has always written and read them).
using ChannelBytes = std::array<CardByte, 2 * card::kChannels>;

// The levels of universe u (and second, when not negative) at base (and
// secondBase), in channel order.
std::span<const CardByte> LevelBytes(ModDMX& m, ChannelBytes& bytes, int u, std::int16_t base,
                                     int second = -1, std::int16_t secondBase = 0) {
  std::size_t n = 0;
  for (int ch = 0; ch < card::kChannels; ++ch) {
    bytes[n++] = {Offset(base, ch), OutputLevel(m, ch, u)};
    if (second >= 0) bytes[n++] = {Offset(secondBase, ch), OutputLevel(m, ch, second)};
  }
  return std::span<const CardByte>(bytes).first(n);
}

// Reads the inputs of universe u (and second) from base (and secondBase) into
// the input buffer. A read outside 0..255 ends the block: the levels before it
// are kept, and it fails with the overflow error. A read the driver fails
// leaves the whole block's levels as they were.
void ReadInputs(Runtime& rt, std::int16_t address, int u, std::int16_t base, int second = -1,
                std::int16_t secondBase = 0) {
  ModDMX& m = ModuleOf(rt);
  ChannelBytes bytes;
  std::size_t n = 0;
  for (int ch = 0; ch < card::kChannels; ++ch) {
    bytes[n++] = {Offset(base, ch), 0};
    if (second >= 0) bytes[n++] = {Offset(secondBase, ch), 0};
  }
  const std::size_t read = rt.driver().ReadBytes(address, std::span(bytes).first(n));
  const int perChannel = second >= 0 ? 2 : 1;
  for (std::size_t i = 0; i < read; ++i) {
    const int ch = static_cast<int>(i) / perChannel;
    const int to = (static_cast<int>(i) % perChannel == 0) ? u : second;
    m.buffers.InputBuffer[LevelIndex(ch, to)].store(ToByte(bytes[i].value),
                                                    std::memory_order_relaxed);
  }
}

// The 512 levels of a single-universe card.
void WriteLevels(Runtime& rt, int u, std::int16_t address) {
  ChannelBytes bytes;
  rt.driver().WriteBytes(address, LevelBytes(ModuleOf(rt), bytes, u, card::kOutput));
}

// A single card is started and stopped, a dual card released from and held in reset.
void StartCard(CardDriver& driver, std::int16_t address, std::uint8_t type) {
  if (type == card::kTypeD2) {
    driver.vbDMXResOff(address);
  } else {
    driver.vbDMXStart(address);
  }
}

void StopCard(CardDriver& driver, std::int16_t address, std::uint8_t type) {
  if (type == card::kTypeD2) {
    driver.vbDMXReset(address);
  } else {
    NarrowToInteger(driver.vbDMXStop(address));  // kept as 16 bits: overflow outside
  }
}

bool Refreshed(std::uint8_t type) {
  return type == card::kTypeA12 || type == card::kTypeA16 || type == card::kTypeD2;
}

}  // namespace

void CardStart(Runtime& rt, std::uint8_t u) {
  if (u >= kUniverses) ThrowSubscriptOutOfRange();
  ModDMX& m = ModuleOf(rt);
  StartCard(rt.driver(), m.cards.CardAddress[u].load(), m.cardState.CardType[u].load());
}

void CardStop(Runtime& rt, std::uint8_t u) {
  if (u >= kUniverses) ThrowSubscriptOutOfRange();
  ModDMX& m = ModuleOf(rt);
  StopCard(rt.driver(), m.cards.CardAddress[u].load(), m.cardState.CardType[u].load());
}

void RefreshA12(Runtime& rt, std::uint8_t u, std::int16_t address) {
  ModDMX& m = ModuleOf(rt);
  StopCard(rt.driver(), address, card::kTypeA12);
  WhenMarked(m.settings.ParamsDirty[u], [&] { WriteBlock(rt, u, address, card::kTypeA12); });
  // Once a level was stored the mark stays: every cycle rewrites all levels.
  if (m.buffers.OutputDirty[u].load() != 0) WriteLevels(rt, u, address);
  StartCard(rt.driver(), address, card::kTypeA12);
}

void RefreshA16(Runtime& rt, std::uint8_t u, std::int16_t address) {
  ModDMX& m = ModuleOf(rt);
  Flag& sendRequested = m.buffers.SendRequested[u];
  Flag& receiveEnabled = m.buffers.ReceiveEnabled[u];
  auto& direction = m.settings.ParamTable[u][card::kDirectionRow];
  StopCard(rt.driver(), address, card::kTypeA16);
  // Both flags set: turn the card round and consume the flag of the side it
  // turns to, so only a later Send (or Receive) turns it back.
  if (receiveEnabled.load() == 1 && sendRequested.load() == 1) {
    const bool sending = direction.load(std::memory_order_relaxed) == 0;
    Flag& consumed = sending ? sendRequested : receiveEnabled;
    std::uint8_t expected = 1;
    if (consumed.compare_exchange_strong(expected, 0)) {
      direction.store(sending ? card::kDirectionReceive : 0, std::memory_order_relaxed);
      m.settings.ParamsDirty[u].store(1);  // the new direction reaches the card now
    }
  }
  WhenMarked(m.settings.ParamsDirty[u], [&] { WriteBlock(rt, u, address, card::kTypeA16); });
  if (direction.load(std::memory_order_relaxed) == 0) {
    if (m.buffers.OutputDirty[u].load() != 0) WriteLevels(rt, u, address);
  } else {
    ReadInputs(rt, address, u, card::kOutputSecond);
  }
  StartCard(rt.driver(), address, card::kTypeA16);
}

void RefreshD2(Runtime& rt, std::uint8_t u, std::int16_t address) {
  ModDMX& m = ModuleOf(rt);
  // The second universe is served by the cycle of u - 1.
  if (u >= 1 && m.cards.CardAddress[u - 1].load() == address) return;
  // A dual card needs u + 1 for its second universe; at 15 there is none.
  if (u + 1 >= kUniverses) ThrowSubscriptOutOfRange();
  const int second = u + 1;
  CardDriver& driver = rt.driver();
  // The card keeps running: it is neither stopped nor started.
  WhenMarked(m.settings.ParamsDirty[u], [&] { WriteBlock(rt, u, address, card::kTypeD2); });
  if (m.settings.ParamTable[u][card::kRepeatRow].load(std::memory_order_relaxed) != 0) {
    return;  // hardware repeat: the card transmits by itself
  }
  WhenMarked(m.buffers.OutputDirty[u], [&] {
    ChannelBytes bytes;
    driver.WriteBytes(address, LevelBytes(m, bytes, u, card::kOutput, second, card::kOutputSecond));
  });
  driver.vbWByte(address, card::kRepeatMode, card::kD2Trigger);
  if (m.buffers.ReceiveEnabled[u].load() == 1) {
    ReadInputs(rt, address, u, card::kInput, second, card::kInputSecond);
  }
}

namespace {

// Brackets a tick for the driver, which may hand on what the tick's calls
// cause (network packets) together at its end. The bracket never fails the tick.
class TickBracket {
 public:
  explicit TickBracket(CardDriver& driver) noexcept : driver_(driver) {
    try {
      driver_.BeginTick();
      begun_ = true;
    } catch (...) {
      // Without the bracket everything is handed on at once, as by default.
    }
  }
  ~TickBracket() {
    try {
      if (begun_) driver_.EndTick();
    } catch (...) {
      // Nothing to report it to; the next tick brackets again.
    }
  }
  TickBracket(const TickBracket&) = delete;
  TickBracket& operator=(const TickBracket&) = delete;

 private:
  CardDriver& driver_;
  bool begun_ = false;
};

}  // namespace

void TimerTick(Runtime& rt) noexcept {
  ModDMX& m = ModuleOf(rt);
  TickDiagnostics& diag = m.tickDiagnostics;
  const int count = std::min<int>(m.cards.UniverseCount.load(), kUniverses);
  const TickBracket bracket(rt.driver());
  for (int u = 0; u < count; ++u) {
    if (!Refreshed(m.cardState.CardType[u].load())) continue;
    // The address is read once; the cycle works on the card that stands there,
    // held for the whole cycle.
    const std::int16_t address = m.cards.CardAddress[u].load();
    auto hold = m.cardState.locks.TryHoldCard(address);
    if (!hold.owns_lock()) {
      diag.skippedBusyCards.fetch_add(1, std::memory_order_relaxed);
      continue;  // the host's thread works on the card; refreshed next tick
    }
    // The type as it stands while the card is held, and only if it was
    // identified at this very address: discovery and a dual card's
    // rearrangement move addresses under the types, and another type's cycle
    // would put this universe's levels on a card that was never sent to.
    const std::uint8_t type = m.cardState.CardType[u].load();
    if (!Refreshed(type)) continue;
    // (IdentifiedAt reads the type again: a type changed in between is no match.)
    if (m.cards.CardAddress[u].load() != address || !m.cardState.IdentifiedAt(u, address)) {
      diag.skippedInFlux.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // An error ends this card's cycle only: it has no caller to reach, and the
    // other cards and later ticks go on.
    try {
      const auto u8 = static_cast<std::uint8_t>(u);
      switch (type) {
        case card::kTypeA12:
          RefreshA12(rt, u8, address);
          break;
        case card::kTypeA16:
          RefreshA16(rt, u8, address);
          break;
        case card::kTypeD2:
          RefreshD2(rt, u8, address);
          break;
        default:
          break;
      }
    } catch (const Error& e) {
      diag.errors.fetch_add(1, std::memory_order_relaxed);
      diag.lastErrorNumber.store(e.number(), std::memory_order_relaxed);
    } catch (...) {
      diag.errors.fetch_add(1, std::memory_order_relaxed);
      diag.lastErrorNumber.store(0, std::memory_order_relaxed);  // not a numbered error
    }
  }
  diag.ticks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kepdmx
