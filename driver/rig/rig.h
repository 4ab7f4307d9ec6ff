// The set of virtual cards that stands in for the cards in the machine, and the
// seven driver operations on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "card/card_model.h"
#include "card/frame_sink.h"
#include "card/virtual_card.h"
#include "kepdmx33/kepdmx33.h"

namespace kepdmx33 {

struct RigConfig;

// Thread-safe: the host's thread and the timer thread may call at the same
// time. The set of cards is fixed at construction; each card serialises its own
// calls, so calls on different cards never wait for each other.
class Rig {
 public:
  // Throws std::invalid_argument when two cards share an address.
  explicit Rig(const std::vector<CardConfig>& cards);

  // A dual card at 256 and a 12 MHz single card at 288, both emulated.
  static std::unique_ptr<Rig> DefaultRig();
  static std::unique_ptr<Rig> FromConfig(const RigConfig& config);
  // Throws ConfigError (rig_config.h).
  static std::unique_ptr<Rig> FromConfigFile(const std::string& path);
  // The rig of the file that KEPDMX33_CONFIG names, the default rig without it.
  // Throws ConfigError.
  static std::unique_ptr<Rig> FromEnvironment();

  // The driver operations. While calls are counted (CountCalls, FailCall) each
  // one counts; the failing call throws DriverError and does nothing else. For
  // an address without a card a read gives 255 (an empty bus), anything else
  // does nothing; writes, starts and stops return 1 when a card took them and 0
  // otherwise.
  std::int32_t CardAdr(std::int16_t arg);  // the number of cards, 0 without any
  std::int16_t RByte(std::int16_t address, std::int16_t offset);
  std::int32_t WByte(std::int16_t address, std::int16_t offset, std::int16_t value);
  std::int32_t DMXStop(std::int16_t address);
  std::int16_t DMXStart(std::int16_t address);
  std::int16_t DMXReset(std::int16_t address);
  std::int16_t DMXResOff(std::int16_t address);

  // Blocks of byte operations, each as the WByte or RByte calls it stands for
  // in order (kdx33_WriteBytes, kdx33_ReadBytes in kepdmx33.h), at most
  // INT32_MAX bytes, under one lock of the card. While calls are counted they
  // go byte by byte and each counts as a call; the failing one throws
  // BlockError (driver_error.h) with the number of bytes done before it.
  // WriteBytes returns the number of bytes stored: all of them, 0 without a card.
  std::int32_t WriteBytes(std::int16_t address, std::span<const kdx33_Byte> bytes);
  // Reads into the values; a value outside 0..255 (a faulty card) ends the
  // block after it. Returns the number of values read; without a card all are
  // 255.
  std::int32_t ReadBytes(std::int16_t address, std::span<kdx33_Byte> bytes);

  // The card at address; nullptr when there is none.
  VirtualCard* Card(std::int16_t address) const;
  // All cards, in ascending address order.
  const std::vector<std::unique_ptr<VirtualCard>>& cards() const { return cards_; }
  // Attaches sink to every universe of every card.
  void AddSinkToAll(const std::shared_ptr<FrameSink>& sink);

  // Counting, for tests; off until one of these turns it on, so that the calls
  // pay for no shared counter otherwise. Turn it on before the calls it is to
  // count start, or on the thread that makes them.
  // Counts the driver calls from now: the next call is call 1.
  void CountCalls();
  // Fault: driver call number callNumber (counted from 1 over all seven
  // operations and each byte of a block) throws DriverError(errorNumber). Turns
  // counting on when it is off, so that the next call is call 1; when it is on
  // already, the calls count on from where CountCalls began. One armed fault at
  // a time; arming again replaces it.
  void FailCall(std::uint64_t callNumber, int errorNumber);
  // The driver calls counted so far; 0 while counting is off.
  std::uint64_t callCount() const { return calls_.load(std::memory_order_relaxed); }

 private:
  void CountCall() {
    if (counting_.load(std::memory_order_acquire)) CountArmedCall();
  }
  void CountArmedCall();
  // One operation on the card at address: counts the call, runs action on the
  // card and gives 1, or 0 when no card is there.
  template <typename Action>
  std::int16_t OnCard(std::int16_t address, Action action) {
    CountCall();
    VirtualCard* card = Card(address);
    if (card == nullptr) return 0;
    action(*card);
    return 1;
  }
  // The blocks while calls are counted: one call per byte.
  std::int32_t WriteBytesCounted(std::int16_t address, std::span<const kdx33_Byte> bytes);
  std::int32_t ReadBytesCounted(std::int16_t address, std::span<kdx33_Byte> bytes);

  std::vector<std::unique_ptr<VirtualCard>> cards_;  // ascending addresses
  std::vector<std::int16_t> addresses_;              // the same order
  // Set by CountCalls or FailCall after calls_ is reset (release); a call that
  // reads it set (acquire) counts on from that reset. While it is clear, the
  // calls' path only loads it.
  std::atomic<bool> counting_{false};
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> failAt_{0};  // 0: no fault armed
  std::atomic<int> failError_{0};
};

}  // namespace kepdmx33
