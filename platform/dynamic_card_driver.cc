#include "dynamic_card_driver.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "kepdmx/error.h"
#include "kepdmx33/kepdmx33.h"  // only for the functions' types
#include "library_directory.h"

namespace kepdmx {

namespace {

// By name through the normal search first. A bare name is then tried in the
// control library's own directory, which the control's run path names anyway:
// under a sanitizer the dlopen call is intercepted and the loader no longer sees
// that run path.
void* Open(const std::string& library) {
  constexpr int kMode = RTLD_NOW | RTLD_LOCAL;
  if (void* handle = dlopen(library.c_str(), kMode)) return handle;
  if (library.find('/') != std::string::npos) return nullptr;
  const std::string directory = ControlLibraryDirectory();
  if (directory.empty()) return nullptr;
  return dlopen((directory + "/" + library).c_str(), kMode);
}

}  // namespace

DynamicCardDriver::DynamicCardDriver(std::string library) : library_(std::move(library)) {}

DynamicCardDriver::~DynamicCardDriver() {
  if (void* handle = handle_.load(std::memory_order_acquire)) dlclose(handle);
}

void DynamicCardDriver::Preload() noexcept {
  try {
    Library();
  } catch (...) {
    // Reported by the first call that needs the library.
  }
}

void* DynamicCardDriver::Library() {
  if (void* handle = handle_.load(std::memory_order_acquire)) return handle;
  std::lock_guard lock(loadMutex_);
  if (void* handle = handle_.load(std::memory_order_relaxed)) return handle;
  void* handle = Open(library_);
  if (handle == nullptr) throw Error(errc::kFileNotFound, "File not found: " + library_);
  // The error channel is optional; looked up once, published with the handle.
  takeError_.store(dlsym(handle, "kdx33_TakeError"), std::memory_order_relaxed);
  handle_.store(handle, std::memory_order_release);
  return handle;
}

void* DynamicCardDriver::Resolve(const char* function) {
  void* address = dlsym(Library(), function);
  if (address == nullptr) {
    throw Error(errc::kEntryPointNotFound,
                std::string("Entry point not found: ") + function + " in " + library_);
  }
  return address;
}

template <typename Fn>
Fn DynamicCardDriver::Bound(std::atomic<void*>& slot, const char* function) {
  void* address = slot.load(std::memory_order_acquire);
  if (address == nullptr) [[unlikely]] {
    // Two threads may bind the same function at once; both find the same address.
    address = Resolve(function);
    slot.store(address, std::memory_order_release);
  }
  return reinterpret_cast<Fn>(address);
}

template <typename Fn>
Fn DynamicCardDriver::Optional(std::atomic<void*>& slot, const char* function) {
  void* address = slot.load(std::memory_order_acquire);
  if (address == kUnresolved) [[unlikely]] {
    // Two threads may look it up at once; both find the same answer.
    address = dlsym(Library(), function);
    if (address == nullptr) address = kAbsent;
    slot.store(address, std::memory_order_release);
  }
  return address == kAbsent ? nullptr : reinterpret_cast<Fn>(address);
}

void DynamicCardDriver::CheckError() const {
  // Visible here: the slot that gave us the function was published after the
  // library, and with it this pointer.
  void* takeError = takeError_.load(std::memory_order_relaxed);
  if (takeError == nullptr) return;
  const auto take = reinterpret_cast<decltype(&::kdx33_TakeError)>(takeError);
  if (const std::int32_t number = take(); number != 0) [[unlikely]] {
    throw Error(number, "Driver error " + std::to_string(number));
  }
}

template <typename Fn, typename... Args>
auto DynamicCardDriver::Call(std::atomic<void*>& slot, const char* function, Args... args) {
  const auto result = Bound<Fn>(slot, function)(args...);
  CheckError();
  return result;
}

std::int32_t DynamicCardDriver::vbCardAdr(std::int16_t arg) {
  return Call<decltype(&::vbCardAdr)>(cardAdr_, "vbCardAdr", arg);
}
std::int16_t DynamicCardDriver::vbRByte(std::int16_t address, std::int16_t offset) {
  return Call<decltype(&::vbRByte)>(rByte_, "vbRByte", address, offset);
}
std::int32_t DynamicCardDriver::vbWByte(std::int16_t address, std::int16_t offset,
                                        std::int16_t value) {
  return Call<decltype(&::vbWByte)>(wByte_, "vbWByte", address, offset, value);
}
std::int32_t DynamicCardDriver::vbDMXStop(std::int16_t address) {
  return Call<decltype(&::vbDMXStop)>(dmxStop_, "vbDMXStop", address);
}
std::int16_t DynamicCardDriver::vbDMXStart(std::int16_t address) {
  return Call<decltype(&::vbDMXStart)>(dmxStart_, "vbDMXStart", address);
}
std::int16_t DynamicCardDriver::vbDMXReset(std::int16_t address) {
  return Call<decltype(&::vbDMXReset)>(dmxReset_, "vbDMXReset", address);
}
std::int16_t DynamicCardDriver::vbDMXResOff(std::int16_t address) {
  return Call<decltype(&::vbDMXResOff)>(dmxResOff_, "vbDMXResOff", address);
}

}  // namespace kepdmx

namespace kepdmx {

// The port's bytes go to the library as they are.
static_assert(sizeof(CardByte) == sizeof(kdx33_Byte) &&
              offsetof(CardByte, offset) == offsetof(kdx33_Byte, offset) &&
              offsetof(CardByte, value) == offsetof(kdx33_Byte, value));

namespace {

// A block's length as the library's count; the control's blocks are far shorter.
std::int32_t CountOf(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Error(errc::kOverflow, "Overflow");
  }
  return static_cast<std::int32_t>(size);
}

}  // namespace

void DynamicCardDriver::WriteBytes(std::int16_t address, std::span<const CardByte> bytes) {
  const auto write = Optional<decltype(&::kdx33_WriteBytes)>(writeBytes_, "kdx33_WriteBytes");
  if (write == nullptr) return CardDriver::WriteBytes(address, bytes);
  write(address, reinterpret_cast<const kdx33_Byte*>(bytes.data()), CountOf(bytes.size()));
  CheckError();
}

std::size_t DynamicCardDriver::ReadBytes(std::int16_t address, std::span<CardByte> bytes) {
  const auto read = Optional<decltype(&::kdx33_ReadBytes)>(readBytes_, "kdx33_ReadBytes");
  if (read == nullptr) return CardDriver::ReadBytes(address, bytes);
  const std::int32_t count =
      read(address, reinterpret_cast<kdx33_Byte*>(bytes.data()), CountOf(bytes.size()));
  CheckError();
  return static_cast<std::size_t>(std::max<std::int32_t>(count, 0));
}

void DynamicCardDriver::BeginTick() {
  if (const auto begin = Optional<decltype(&::kdx33_TickBegin)>(tickBegin_, "kdx33_TickBegin")) {
    begin();
  }
}

void DynamicCardDriver::EndTick() {
  if (const auto end = Optional<decltype(&::kdx33_TickEnd)>(tickEnd_, "kdx33_TickEnd")) end();
}

}  // namespace kepdmx
