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
#include <chrono>
#include <cstddef>
#include <exception>
#include <span>

#include "card/param_encoding.h"
#include "card_map.h"
#include "control/mod_dmx.h"
#include "kepdmx/error.h"
#include "kepdmx/numeric.h"
#include "param_rows.h"
#include "settings/transmission.h"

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

// The card programs take up to this long from their start to the break (about
// 134 µs at 12 MHz, 101 µs at 16 MHz).
constexpr std::chrono::microseconds kProgramStart{150};

bool IsSingle(std::uint8_t type) {
  return type == card::kTypeA12 || type == card::kTypeA16;
}

std::int64_t Nanoseconds(TimerService::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A single card is started and stopped, a dual card released from and held in
// reset. A single card's start in send direction notes when its frame will be
// out, for the next cycle to wait for (CardStarts).
void StartCard(Runtime& rt, int u, std::int16_t address, std::uint8_t type) {
  CardDriver& driver = rt.driver();
  if (type == card::kTypeD2) {
    driver.vbDMXResOff(address);
    return;
  }
  driver.vbDMXStart(address);
  ModDMX& m = ModuleOf(rt);
  const bool sending = type == card::kTypeA12 || m.settings.ParamTable[u][card::kDirectionRow].load(
                                                     std::memory_order_relaxed) == 0;
  const auto frame = sending ? FrameDataTime(m, u) : std::nullopt;
  const std::int64_t out = frame ? Nanoseconds(rt.timer().Now() + kProgramStart + *frame) : 0;
  m.cardStarts.frameOut[u].store(out, std::memory_order_relaxed);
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
  StartCard(rt, u, m.cards.CardAddress[u].load(), m.cardState.CardType[u].load());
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
  StartCard(rt, u, address, card::kTypeA12);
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
  StartCard(rt, u, address, card::kTypeA16);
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

// One universe's cycle, when its card is there to be refreshed.
void RefreshUniverse(Runtime& rt, int u) noexcept {
  ModDMX& m = ModuleOf(rt);
  TickDiagnostics& diag = m.tickDiagnostics;
  // The address is read once; the cycle works on the card that stands there,
  // held for the whole cycle.
  const std::int16_t address = m.cards.CardAddress[u].load();
  auto hold = m.cardState.locks.TryHoldCard(address);
  if (!hold.owns_lock()) {
    diag.skippedBusyCards.fetch_add(1, std::memory_order_relaxed);
    return;  // the host's thread works on the card; refreshed next tick
  }
  // The type as it stands while the card is held, and only if it was
  // identified at this very address: discovery and a dual card's
  // rearrangement move addresses under the types, and another type's cycle
  // would put this universe's levels on a card that was never sent to.
  const std::uint8_t type = m.cardState.CardType[u].load();
  if (!Refreshed(type)) return;
  // (IdentifiedAt reads the type again: a type changed in between is no match.)
  if (m.cards.CardAddress[u].load() != address || !m.cardState.IdentifiedAt(u, address)) {
    diag.skippedInFlux.fetch_add(1, std::memory_order_relaxed);
    return;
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

// A single card still sending the frame of its last start.
struct Waiting {
  std::int64_t until = 0;
  int u = 0;
};

}  // namespace

void TimerTick(Runtime& rt) noexcept {
  ModDMX& m = ModuleOf(rt);
  const int count = std::min<int>(m.cards.UniverseCount.load(), kUniverses);
  // A single card whose frame is not yet out is refreshed after the others, once
  // it is: a restart now would cut the frame. The ticks of a timer keep to its
  // period only as closely as its thread is woken, and a commit's may come half
  // a frame early; the others' packets need not wait for it.
  std::array<Waiting, kUniverses> waiting;
  std::size_t waitingCount = 0;
  {
    const TickBracket bracket(rt.driver());
    for (int u = 0; u < count; ++u) {
      const std::uint8_t type = m.cardState.CardType[u].load();
      if (!Refreshed(type)) continue;
      const std::int64_t out = m.cardStarts.frameOut[u].load(std::memory_order_relaxed);
      if (IsSingle(type) && out != 0 && Nanoseconds(rt.timer().Now()) < out) {
        waiting[waitingCount++] = {out, u};
        continue;
      }
      RefreshUniverse(rt, u);
    }
  }
  if (waitingCount > 0) {
    const auto late = std::span(waiting).first(waitingCount);
    // Soonest first, in universe order among equals (std::sort, unlike a stable
    // sort, allocates nothing).
    std::sort(late.begin(), late.end(), [](const Waiting& a, const Waiting& b) {
      return a.until != b.until ? a.until < b.until : a.u < b.u;
    });
    const TickBracket bracket(rt.driver());
    for (const Waiting& w : late) {
      const TimerService::Clock::time_point until{std::chrono::nanoseconds(w.until)};
      try {
        if (rt.timer().Now() < until) rt.timer().SleepUntil(until);
      } catch (...) {
        // A wait the service cannot give: the restart comes now.
      }
      RefreshUniverse(rt, w.u);
    }
  }
  m.tickDiagnostics.ticks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kepdmx
