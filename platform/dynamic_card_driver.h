// The card driver port bound to the driver library at run time, by name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "kepdmx/card_driver.h"

namespace kepdmx {

// Loads the library on the first call that needs it (dlopen by name, so the
// normal search applies: LD_LIBRARY_PATH, the control library's RUNPATH, the
// system directories; then the control library's own directory) and binds each
// function on its own first call. Safe to call from several threads at once;
// once bound, a call is one indirect call plus the check of the library's error
// channel, without locks or allocation.
//
// Errors, thrown as kepdmx::Error from the call that meets them:
//   53  "File not found: <library>" when the library cannot be loaded; every later
//       call tries to load it again.
//   453 "Entry point not found: <function> in <library>" when the library lacks
//       the function.
//   n   "Driver error <n>" when, after the call, the library's kdx33_TakeError
//       (where it exports one) reports the non-zero number n for this thread.
class DynamicCardDriver final : public CardDriver {
 public:
  static constexpr const char* kDefaultLibrary = "libkepdmx33.so";

  explicit DynamicCardDriver(std::string library = kDefaultLibrary);
  ~DynamicCardDriver() override;  // unloads the library when it was loaded
  DynamicCardDriver(const DynamicCardDriver&) = delete;
  DynamicCardDriver& operator=(const DynamicCardDriver&) = delete;

  std::int32_t vbCardAdr(std::int16_t arg) override;
  std::int16_t vbRByte(std::int16_t address, std::int16_t offset) override;
  std::int32_t vbWByte(std::int16_t address, std::int16_t offset, std::int16_t value) override;
  std::int32_t vbDMXStop(std::int16_t address) override;
  std::int16_t vbDMXStart(std::int16_t address) override;
  std::int16_t vbDMXReset(std::int16_t address) override;
  std::int16_t vbDMXResOff(std::int16_t address) override;
  // Through the library's kdx33_WriteBytes, kdx33_ReadBytes, kdx33_TickBegin
  // and kdx33_TickEnd where it exports them; per byte, or nothing, where not.
  void WriteBytes(std::int16_t address, std::span<const CardByte> bytes) override;
  std::size_t ReadBytes(std::int16_t address, std::span<CardByte> bytes) override;
  void BeginTick() override;
  void EndTick() override;

  // Loads the library now when it can, without binding anything; a failure is
  // left for the first call to report. A host that loads the library before it
  // starts its refresh timer has the library's state end after that timer.
  void Preload() noexcept;

 private:
  // The function's address, bound on first use. Throws 53 or 453.
  template <typename Fn>
  Fn Bound(std::atomic<void*>& slot, const char* function);
  // Calls the bound function with args, then checks the library's error channel.
  template <typename Fn, typename... Args>
  auto Call(std::atomic<void*>& slot, const char* function, Args... args);
  // An optional function's address, looked up on first use; null when the
  // library does not export it. Throws 53.
  template <typename Fn>
  Fn Optional(std::atomic<void*>& slot, const char* function);
  void* Resolve(const char* function);
  void* Library();  // loads once; throws 53 while the library cannot be loaded
  void CheckError() const;

  const std::string library_;
  std::mutex loadMutex_;
  std::atomic<void*> handle_{nullptr};
  std::atomic<void*> takeError_{nullptr};  // set before handle_ is published
  // Each function's address once bound, null before.
  std::atomic<void*> cardAdr_{nullptr};
  std::atomic<void*> rByte_{nullptr};
  std::atomic<void*> wByte_{nullptr};
  std::atomic<void*> dmxStop_{nullptr};
  std::atomic<void*> dmxStart_{nullptr};
  std::atomic<void*> dmxReset_{nullptr};
  std::atomic<void*> dmxResOff_{nullptr};
  // The optional functions: kUnresolved before the lookup, then the address or
  // kAbsent.
  std::atomic<void*> writeBytes_{kUnresolved};
  std::atomic<void*> readBytes_{kUnresolved};
  std::atomic<void*> tickBegin_{kUnresolved};
  std::atomic<void*> tickEnd_{kUnresolved};
  static inline char unresolvedTag_ = 0;
  static inline char absentTag_ = 0;
  static inline void* const kUnresolved = &unresolvedTag_;
  static inline void* const kAbsent = &absentTag_;
};

}  // namespace kepdmx
