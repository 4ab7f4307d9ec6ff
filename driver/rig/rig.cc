/*
 * Builds the rig's cards from their configuration and routes each driver operation to the card at
 * its address, giving 255 or 0 when no card is there. Cards are kept sorted beside a parallel
 * address list so that Card finds one by binary search. Each operation first goes through
 * CountCall, which does nothing until CountCalls or FailCall turns counting on; from then on each
 * call, and each byte of a block, takes the next number, and the armed number throws.
 */
#include "rig/rig.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "config/rig_config.h"
#include "rig/driver_error.h"

namespace kepdmx33 {

namespace {
constexpr std::int16_t kEmptyBus = 255;
}  // namespace

Rig::Rig(const std::vector<CardConfig>& cards) {
  // Sorting a copy by address puts any duplicate next to its twin, so comparing with the last
  // address taken finds it, and leaves cards_ and addresses_ in the ascending order Card relies
  // on.
  std::vector<CardConfig> sorted = cards;
  std::ranges::sort(sorted, {}, &CardConfig::address);
  for (const CardConfig& config : sorted) {
    if (!addresses_.empty() && addresses_.back() == config.address) {
      throw std::invalid_argument("two cards at address " + std::to_string(config.address));
    }
    auto card = std::make_unique<VirtualCard>(config.address, config.model,
                                              SteadyCardClock::Instance(), config.behaviour);
    if (config.firmwareLoaded) card->InstallOwnImage();
    cards_.push_back(std::move(card));
    addresses_.push_back(config.address);
  }
}

std::unique_ptr<Rig> Rig::DefaultRig() {
  return std::make_unique<Rig>(
      std::vector<CardConfig>{{256, CardModel::kD2, false, CardBehaviour::kEmulated},
                              {288, CardModel::kA12, false, CardBehaviour::kEmulated}});
}

std::unique_ptr<Rig> Rig::FromConfig(const RigConfig& config) {
  return std::make_unique<Rig>(config.cards);
}

std::unique_ptr<Rig> Rig::FromConfigFile(const std::string& path) {
  return FromConfig(LoadRigConfigFile(path));
}

std::unique_ptr<Rig> Rig::FromEnvironment() {
  const char* path = std::getenv(kConfigVariable);
  // An unset and an empty variable both give the default rig.
  if (path == nullptr || *path == '\0') return DefaultRig();
  return FromConfigFile(path);
}

void Rig::CountArmedCall() {
  // fetch_add returns the count before this call, so the first call after CountCalls is 1 and a
  // failAt_ of 0 never matches.
  const std::uint64_t call = calls_.fetch_add(1, std::memory_order_relaxed) + 1;
  // The acquire load pairs with FailCall's release store, so the error number stored before it is
  // seen together with the matching call number.
  if (call == failAt_.load(std::memory_order_acquire)) {
    throw DriverError(failError_.load(std::memory_order_relaxed));
  }
}

VirtualCard* Rig::Card(std::int16_t address) const {
  // addresses_ and cards_ share indices, so the position found in one picks the card in the other.
  auto it = std::ranges::lower_bound(addresses_, address);
  if (it == addresses_.end() || *it != address) return nullptr;
  return cards_[it - addresses_.begin()].get();
}

// The argument is ignored; the result is the number of cards built.
std::int32_t Rig::CardAdr(std::int16_t /*arg*/) {
  CountCall();
  return static_cast<std::int32_t>(cards_.size());
}

std::int16_t Rig::RByte(std::int16_t address, std::int16_t offset) {
  CountCall();
  VirtualCard* card = Card(address);
  return card ? card->Read(offset) : kEmptyBus;
}

std::int32_t Rig::WByte(std::int16_t address, std::int16_t offset, std::int16_t value) {
  return OnCard(address, [&](VirtualCard& card) { card.Write(offset, value); });
}

std::int32_t Rig::DMXStop(std::int16_t address) {
  return OnCard(address, [](VirtualCard& card) { card.Stop(); });
}

std::int16_t Rig::DMXStart(std::int16_t address) {
  return OnCard(address, [](VirtualCard& card) { card.Start(); });
}

std::int16_t Rig::DMXReset(std::int16_t address) {
  return OnCard(address, [](VirtualCard& card) { card.Reset(); });
}

std::int16_t Rig::DMXResOff(std::int16_t address) {
  return OnCard(address, [](VirtualCard& card) { card.ResOff(); });
}

std::int32_t Rig::WriteBytes(std::int16_t address, std::span<const kdx33_Byte> bytes) {
  if (counting_.load(std::memory_order_acquire)) return WriteBytesCounted(address, bytes);
  VirtualCard* card = Card(address);
  // Uncounted, the whole block goes to the card in one call; without a card nothing is stored and
  // 0 is returned.
  if (card == nullptr) return 0;
  card->WriteBytes(bytes);
  return static_cast<std::int32_t>(bytes.size());
}

std::int32_t Rig::ReadBytes(std::int16_t address, std::span<kdx33_Byte> bytes) {
  if (counting_.load(std::memory_order_acquire)) return ReadBytesCounted(address, bytes);
  const VirtualCard* card = Card(address);
  if (card == nullptr) {
    for (kdx33_Byte& byte : bytes) byte.value = kEmptyBus;
    return static_cast<std::int32_t>(bytes.size());
  }
  return static_cast<std::int32_t>(card->ReadBytes(bytes));
}

std::int32_t Rig::WriteBytesCounted(std::int16_t address, std::span<const kdx33_Byte> bytes) {
  std::int32_t stored = 0;
  for (const kdx33_Byte& byte : bytes) {
    try {
      // Each byte goes through WByte so that it counts as one call; without a card WByte gives 0
      // and the block returns 0.
      stored += WByte(address, byte.offset, byte.value);
    } catch (const DriverError& error) {
      // stored is the number of bytes taken before the failing one, which BlockError hands on.
      throw BlockError(error.number(), stored);
    }
  }
  return stored;
}

std::int32_t Rig::ReadBytesCounted(std::int16_t address, std::span<kdx33_Byte> bytes) {
  std::int32_t read = 0;
  for (kdx33_Byte& byte : bytes) {
    try {
      byte.value = RByte(address, byte.offset);
    } catch (const DriverError& error) {
      throw BlockError(error.number(), read);
    }
    ++read;
    // A value outside 0..255 is still counted as read, then ends the block.
    if (byte.value < 0 || byte.value > 0xFF) break;
  }
  return read;
}

void Rig::AddSinkToAll(const std::shared_ptr<FrameSink>& sink) {
  for (const auto& card : cards_) card->AddSink(sink);
}

void Rig::CountCalls() {
  // calls_ is reset before counting_ is set with release, so a call that sees counting on also
  // sees the reset count.
  calls_.store(0, std::memory_order_relaxed);
  counting_.store(true, std::memory_order_release);
}

void Rig::FailCall(std::uint64_t callNumber, int errorNumber) {
  failError_.store(errorNumber, std::memory_order_relaxed);
  failAt_.store(callNumber, std::memory_order_release);
  // Counting is turned on only when it is off, so a fault armed while counting keeps the numbering
  // from the earlier CountCalls.
  if (!counting_.load(std::memory_order_acquire)) CountCalls();
}

}  // namespace kepdmx33
