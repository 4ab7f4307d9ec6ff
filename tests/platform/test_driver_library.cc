// A small driver library for the binding tests. It exports only some of the
// driver functions: vbCardAdr, vbRByte, vbWByte and vbDMXStart, not vbDMXStop,
// vbDMXReset or vbDMXResOff. Its error channel reports a number on request: a
// vbWByte to kFailingAddress leaves its value as the calling thread's error.
// Built without TEST_DRIVER_WITH_ERROR_CHANNEL it has no error channel and no
// fast paths at all; with it, it also exports the fast paths, and
// test_FastPathCalls tells how often each was called.
#include <atomic>

#include "kepdmx33/kepdmx33.h"

namespace {

constexpr int16_t kFailingAddress = 0x7FFF;

std::atomic<int16_t> memory[0x800];  // one memory for every address
thread_local int32_t pendingError = 0;
#ifdef TEST_DRIVER_WITH_ERROR_CHANNEL
std::atomic<int32_t> writeBlocks{0};
std::atomic<int32_t> readBlocks{0};
std::atomic<int32_t> ticksBegun{0};
std::atomic<int32_t> ticksEnded{0};
#endif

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

int32_t kdx33_WriteBytes(int16_t address, const kdx33_Byte* bytes, int32_t count) {
  writeBlocks.fetch_add(1, std::memory_order_relaxed);
  int32_t done = 0;
  for (; done < count; ++done) {
    if (vbWByte(address, bytes[done].offset, bytes[done].value) == 0) break;
  }
  return done;
}

int32_t kdx33_ReadBytes(int16_t address, kdx33_Byte* bytes, int32_t count) {
  readBlocks.fetch_add(1, std::memory_order_relaxed);
  int32_t done = 0;
  while (done < count) {
    kdx33_Byte& b = bytes[done++];
    b.value = vbRByte(address, b.offset);
    if (b.value < 0 || b.value > 255) break;
  }
  return done;
}

void kdx33_TickBegin(void) {
  ticksBegun.fetch_add(1, std::memory_order_relaxed);
}

void kdx33_TickEnd(void) {
  ticksEnded.fetch_add(1, std::memory_order_relaxed);
}

// calls[0..3]: blocks written, blocks read, ticks begun, ticks ended.
__attribute__((visibility("default"))) void test_FastPathCalls(int32_t* calls) {
  calls[0] = writeBlocks.load(std::memory_order_relaxed);
  calls[1] = readBlocks.load(std::memory_order_relaxed);
  calls[2] = ticksBegun.load(std::memory_order_relaxed);
  calls[3] = ticksEnded.load(std::memory_order_relaxed);
}
#endif

}  // extern "C"
