/*
 * Adapts a rig of virtual cards to the card driver interface. Each driver call runs the matching
 * rig call through Forward, which rethrows a DriverError as a kepdmx Error with the same number
 * and message, so the control sees the errors it would get from a driver. The block calls copy
 * between CardByte and the rig's kdx33_Byte arrays around one rig call each.
 */
#include "support/rig_driver.h"

#include <vector>

#include "kepdmx/error.h"
#include "rig/driver_error.h"

namespace kepdmx::test {
namespace {

// The return type follows fn, so results pass through unchanged. Exceptions other than DriverError
// propagate as they are.
template <class Fn>
auto Forward(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const kepdmx33::DriverError& e) {
    throw Error(e.number(), e.what());
  }
}

}  // namespace

std::int32_t RigDriver::vbCardAdr(std::int16_t arg) {
  return Forward([&] { return rig_.CardAdr(arg); });
}
std::int16_t RigDriver::vbRByte(std::int16_t address, std::int16_t offset) {
  return Forward([&] { return rig_.RByte(address, offset); });
}
std::int32_t RigDriver::vbWByte(std::int16_t address, std::int16_t offset, std::int16_t value) {
  return Forward([&] { return rig_.WByte(address, offset, value); });
}
std::int32_t RigDriver::vbDMXStop(std::int16_t address) {
  return Forward([&] { return rig_.DMXStop(address); });
}
std::int16_t RigDriver::vbDMXStart(std::int16_t address) {
  return Forward([&] { return rig_.DMXStart(address); });
}
std::int16_t RigDriver::vbDMXReset(std::int16_t address) {
  return Forward([&] { return rig_.DMXReset(address); });
}
std::int16_t RigDriver::vbDMXResOff(std::int16_t address) {
  return Forward([&] { return rig_.DMXResOff(address); });
}

void RigDriver::WriteBytes(std::int16_t address, std::span<const CardByte> bytes) {
  std::vector<kdx33_Byte> block(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) block[i] = {bytes[i].offset, bytes[i].value};
  Forward([&] { return rig_.WriteBytes(address, block); });
}

std::size_t RigDriver::ReadBytes(std::int16_t address, std::span<CardByte> bytes) {
  std::vector<kdx33_Byte> block(bytes.size());
  // Only the offsets matter going in; the rig fills in the values.
  for (std::size_t i = 0; i < bytes.size(); ++i) block[i] = {bytes[i].offset, 0};
  const std::int32_t read = Forward([&] { return rig_.ReadBytes(address, block); });
  // Only the first read entries are copied back and counted. Asking for four offsets and reading
  // three leaves the fourth entry's value untouched.
  for (std::int32_t i = 0; i < read; ++i) bytes[i].value = block[i].value;
  return static_cast<std::size_t>(read);
}

}  // namespace kepdmx::test
