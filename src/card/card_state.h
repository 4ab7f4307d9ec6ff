// Card types per universe and the per-card serialisation of card access.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "settings/settings_state.h"

namespace kepdmx {

// Serialises access to one card between the host's thread and the timer
// thread. The host's card operations hold the card while they work, also
// across event pumps, where a scripted call may hold the same card again on the
// same thread (hence recursive). The tick only tries, and skips a busy card.
class CardLocks {
 public:
  using Hold = std::unique_lock<std::recursive_mutex>;

  // Host's thread: waits for a tick that is refreshing the card.
  Hold HoldCard(std::int16_t address) { return Hold(locks_[Slot(address)]); }
  // Timer thread: owns_lock() is false when the card is busy.
  Hold TryHoldCard(std::int16_t address) { return Hold(locks_[Slot(address)], std::try_to_lock); }

 private:
  // Card base addresses step by 32; addresses that share a slot merely share a lock.
  static std::size_t Slot(std::int16_t address) {
    return (static_cast<std::uint16_t>(address) >> 5) % kSlots;
  }
  static constexpr std::size_t kSlots = 64;
  std::array<std::recursive_mutex, kSlots> locks_;
};

// A universe's card type together with the base address at which it was
// identified, packed in one word so that the refresh reads the pair whole.
// Discovery and a dual card's rearrangement move addresses without moving
// types; a universe whose address no longer matches the address its type was
// identified at is in flux, and the refresh leaves it alone until InitCard has
// identified the card that now stands there.
constexpr std::uint32_t PackIdentity(std::int16_t address, std::uint8_t type) {
  return (std::uint32_t{static_cast<std::uint16_t>(address)} << 8) | type;
}

struct CardState {
  std::array<std::atomic<std::uint8_t>, kUniverses> CardType{};   // 0 until InitCard sets it
  std::array<std::atomic<std::uint32_t>, kUniverses> Identity{};  // PackIdentity; 0: none
  CardLocks locks;

  // Stores the type that the card at address reported (or was given) for
  // universe u. The identity goes first: a refresh that reads the new type then
  // sees the address it belongs to.
  void Identify(int u, std::uint8_t type, std::int16_t address) {
    Identity[u].store(PackIdentity(address, type));
    CardType[u].store(type);
  }
  // True when universe u's card type was identified at address.
  bool IdentifiedAt(int u, std::int16_t address) const {
    return Identity[u].load() == PackIdentity(address, CardType[u].load());
  }
};

}  // namespace kepdmx
