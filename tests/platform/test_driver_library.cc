// A small driver library for the binding tests. It exports only some of the
// driver functions: vbCardAdr, vbRByte, vbWByte and vbDMXStart, not vbDMXStop,
// vbDMXReset or vbDMXResOff. Its error channel reports a number on request: a
// vbWByte to kFailingAddress leaves its value as the calling thread's error.
// Built without TEST_DRIVER_WITH_ERROR_CHANNEL it has no error channel at all.
#include <atomic>

#include "kepdmx33/kepdmx33.h"

namespace {

constexpr int16_t kFailingAddress = 0x7FFF;

std::atomic<int16_t> memory[0x800];  // one memory for every address
thread_local int32_t pendingError = 0;

std::atomic<int16_t>& Cell(int16_t offset) {
  return memory[static_cast<uint16_t>(offset) % 0x800];
}

}  // namespace

extern "C" {

int32_t vbCardAdr(int16_t arg) {
  return 1000 + arg;
}

int16_t vbRByte(int16_t /*address*/, int16_t offset) {
  return Cell(offset).load(std::memory_order_relaxed);
}

int32_t vbWByte(int16_t address, int16_t offset, int16_t value) {
  if (address == kFailingAddress) {
    pendingError = value;
    return 0;
  }
  Cell(offset).store(value, std::memory_order_relaxed);
  return 1;
}

int16_t vbDMXStart(int16_t address) {
  return address;
}

#ifdef TEST_DRIVER_WITH_ERROR_CHANNEL
int32_t kdx33_TakeError(void) {
  const int32_t number = pendingError;
  pendingError = 0;
  return number;
}
#endif

}  // extern "C"
