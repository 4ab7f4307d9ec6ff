#include "support/rig_driver.h"

#include "kepdmx/error.h"
#include "rig/driver_error.h"

namespace kepdmx::test {
namespace {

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

}  // namespace kepdmx::test
