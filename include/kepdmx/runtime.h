// The process-wide side of the control: the module state that every DMX
// instance created on one runtime shares, and the platform ports it acts through.
#pragma once

#include <cstdint>
#include <memory>

#include "kepdmx/card_driver.h"
#include "kepdmx/export.h"
#include "kepdmx/system_directory.h"
#include "kepdmx/timer_service.h"

namespace kepdmx {

struct ModDMX;  // the module state; defined inside the library

// What the refresh ticks of a runtime have done since it began. An error inside
// a tick has no caller to reach, so it is counted here instead.
struct TickStatistics {
  std::uint64_t ticks = 0;             // ticks run
  std::uint64_t errors = 0;            // card cycles ended by an error
  int lastErrorNumber = 0;             // number of the latest such error; 0: none, or unnumbered
  std::uint64_t busyCardsSkipped = 0;  // cycles left out because the host's thread held the card
  std::uint64_t universesInFlux = 0;   // cycles left out because the universe's card type was
                                       // identified at another address (discovery and
                                       // initialisation rearranging the table)
};

class KEPDMX_API Runtime {
 public:
  // The ports must outlive the runtime. A new runtime starts with the state of a
  // fresh process: every table zero, no timer.
  Runtime(CardDriver& driver, TimerService& timer, SystemDirectory& systemDirectory);
  // Cancels a timer that is still running and unloads the info window, so the
  // host's site that loaded it must still be there.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  CardDriver& driver() noexcept { return driver_; }
  TimerService& timer() noexcept { return timer_; }
  SystemDirectory& systemDirectory() noexcept { return systemDirectory_; }
  // The refresh's counters, each read whole; any thread.
  TickStatistics tickStatistics() const noexcept;

  // The application has completed a frame (its Sends for it are done): the
  // refresh runs at once, keeping to at most one refresh per frame time
  // (PackageLength) in the long run, and the periodic refresh goes on from
  // there. A commit up to half a frame time before the refreshes so far allow
  // the next one (jitter) is still answered at once; one sooner than that (an
  // application catching up after a stall) is answered by the next commit, or
  // half a frame time after that one is allowed, so the refresh falls back in
  // step with the frames that follow. Many commits within one frame time give
  // one refresh. Without commits the refresh keeps to IntervalTime. A refresh
  // never restarts a single-universe card before the frame of its last start is
  // out, and waits for that after refreshing the other cards: a commit whose
  // refresh runs on the calling thread may wait there up to half a frame time.
  // Returns false, with no effect, when no refresh timer runs (design mode, not
  // Enabled) or the timer service cannot bring a tick forward. The host's
  // thread.
  bool CommitFrame();

 private:
  // The module state, for the library and its tests: defined inline where the
  // module state is (control/mod_dmx.h), since every call of the control's
  // (thousands of Sends a frame) goes through it.
  friend inline ModDMX& ModuleOf(Runtime& runtime) noexcept;

  CardDriver& driver_;
  TimerService& timer_;
  SystemDirectory& systemDirectory_;
  std::unique_ptr<ModDMX> module_;
};

// The runtime of this process on the real platform: the driver library
// libkepdmx33.so bound by name, the POSIX periodic timer and the system directory.
KEPDMX_API Runtime& DefaultRuntime();

}  // namespace kepdmx
