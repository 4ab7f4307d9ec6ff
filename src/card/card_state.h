// Card types per universe and the per-card serialisation of card access.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "settings/settings_state.h"

namespace kepdmx {

// A card held by this thread, released at the end of its scope (or by reset).
// It counts the cards each thread holds, so that HoldCard knows when a thread
// that already holds one asks for another.
class CardHold {
 public:
  CardHold() = default;
  CardHold(CardHold&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  CardHold& operator=(CardHold&& other) noexcept {
    if (this != &other) {
      reset();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  ~CardHold() { reset(); }

  bool owns_lock() const noexcept { return mutex_ != nullptr; }
  void reset() noexcept {
    if (mutex_ == nullptr) return;
    mutex_->unlock();
    mutex_ = nullptr;
    --heldByThisThread_;
  }
  static int heldByThisThread() noexcept { return heldByThisThread_; }

 private:
  friend class CardLocks;
  explicit CardHold(std::recursive_mutex& locked) noexcept : mutex_(&locked) {
    ++heldByThisThread_;
  }

  std::recursive_mutex* mutex_ = nullptr;
  static inline thread_local int heldByThisThread_ = 0;
};

// Serialises access to one card between the host's thread and the timer
// thread. The host's card operations hold the card while they work, also
// across event pumps, where a scripted call may hold the same card again on the
// same thread (hence recursive). The tick only tries, and skips a busy card.
class CardLocks {
 public:
  using Hold = CardHold;

  // Host's thread: waits for a tick that is refreshing the card. A thread that
  // already holds another card (an initialisation pumping events, from which a
  // direct Send or another card operation arrives) never blocks while holding
  // it: it tries until the card is free, so no two threads can each hold one
  // card and wait for the other's.
  Hold HoldCard(std::int16_t address) {
    std::recursive_mutex& mutex = locks_[Slot(address)];
    if (Hold::heldByThisThread() == 0) {
      mutex.lock();
    } else {
      while (!mutex.try_lock()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return Hold(mutex);
  }
  // Timer thread: owns_lock() is false when the card is busy.
  Hold TryHoldCard(std::int16_t address) {
    std::recursive_mutex& mutex = locks_[Slot(address)];
    return mutex.try_lock() ? Hold(mutex) : Hold();
  }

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
