// A virtual interface card: the memory window the PC shares with the card, the
// card's processor, and what the card's firmware does with both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "card/card_model.h"
#include "card/core_state.h"
#include "card/emulated_processor.h"
#include "card/frame.h"
#include "card/frame_sink.h"
#include "kepdmx33/kepdmx33.h"
#include "kepdmx_sync/mutex.h"
#include "kepdmx_sync/thread_annotations.h"
#include "line/card_clock.h"

namespace kepdmx33 {

enum class ProcessorState { kStopped, kRunning, kHeldInReset };
enum class FaultRepeat { kOnce, kAlways };

inline constexpr int kAllUniverses = -1;

// What a card does when its processor starts (Start, or ResOff, which release
// it alike): it compares its memory with the firmware images.
// - The identification image (the 12 MHz card's image) in place: the card
//   writes its own type code at the type-report byte 0x3F9 at once.
// - Its own model's image in place: it writes its type code there too and runs
//   its run loop. (On the 12 MHz card both are the same image.)
// - Anything else (a foreign or damaged image, blank memory): nothing at all.
// The run loop, reading the parameter block whenever it acts:
// - single cards transmit the levels at 0x400: in software repeat (0x3F5 below
//   128) one frame per start, in hardware repeat (0x3F5 = 128) frame after frame
//   at the frame period until stopped. An A16 with 0x3F8 = 255 receives instead:
//   it transmits nothing and puts its input levels at 0x600.
// - the dual card transmits both universes (0x400 and 0x600) each time 96 is
//   written at 0x3F5, and continuously while 0x3F5 holds 128; it puts its input
//   levels at 0x800 (first universe) and 0xC00 (second).
// Stopping or resetting the processor ends all of it. Frames are stamped with
// the time of the card's clock, and hardware repeat paces itself by it: a frame
// every period on a fixed schedule, each stamped with the time it was due; after
// a stall it sends the frames held back at once, unless the stall lasted more
// than a second, when the schedule starts again from then.
// An emulated card (CardBehaviour::kEmulated) instead runs the program in its
// memory on an MCS-51 core from address 0 when its processor starts, on the
// card's worker thread against the card's clock: in time slices of at most
// kEmulatedSliceUs of card time, never ahead of the clock, as fast as it can
// when a test steps the clock. P1 shows the type code (or the bad one of
// BadTypeReport). The core reads and writes the memory window under the card's
// lock, released between slices; frames come from its decoded transmit lines,
// stamped with the card time of their break, and SetInput levels reach an A16
// or D2 as a frame on its receive line (a D2's two lines take turns). What the firmware does then
// is its own business: a damaged image may transmit nothing or garbage. Thread-safe: one lock per
// card, never held while frames go to the sinks.
class VirtualCard final : private CardClock::Listener {
 public:
  // The clock must outlive the card.
  VirtualCard(std::int16_t address, CardModel model, CardClock& clock = SteadyCardClock::Instance(),
              CardBehaviour behaviour = CardBehaviour::kFast);
  // Stops the processor and waits for the card's worker thread. Not from a sink
  // of this card: its worker would return into the destroyed card.
  ~VirtualCard();
  VirtualCard(const VirtualCard&) = delete;
  VirtualCard& operator=(const VirtualCard&) = delete;

  std::int16_t address() const { return address_; }
  CardModel model() const { return model_; }
  CardBehaviour behaviour() const { return behaviour_; }

  // Card time an emulated core runs at a stretch while it holds the card's lock;
  // the worker wakes once a slice. Every wake costs a context switch, which on a
  // virtual machine cost as much as a fifth of the cores' work at 1 ms slices.
  static constexpr double kEmulatedSliceUs = 5000.0;

  // The PC's side of the memory window (0x000..0xFFF).
  // The byte at offset, 0..255; 0 outside the window. A read override (below)
  // answers instead where one is set.
  std::int16_t Read(int offset) const;
  // Stores the low byte of value at offset; outside the window nothing happens.
  // In the parameter block 0x3F0..0x3FF the card also keeps the full 16-bit
  // value, which its time rows use. A 96 written at 0x3F5 of a running dual
  // card triggers a transmission of both universes, delivered before Write
  // returns.
  void Write(int offset, std::int16_t value);

  // The same for many bytes, taking the card's lock once rather than per byte
  // (and again after a dual card's repeat mode byte, which acts where it stands).
  // As Write(offset, value) for each byte in order.
  void WriteBytes(std::span<const kdx33_Byte> bytes);
  // As value = Read(offset) for each byte in order, except that a value outside
  // 0..255 (a read override) ends the block after it. Returns the number of
  // values read, that one included.
  std::size_t ReadBytes(std::span<kdx33_Byte> bytes) const;

  // The processor. Start and ResOff set it running and the firmware acts as
  // described above; on a running card they change nothing. Stop halts it,
  // Reset holds it in reset: either ends transmission and joins the card's
  // worker thread. Called from that thread (a sink of this card in hardware
  // repeat), they end transmission once the sink returns, and the thread is
  // joined by the next of these calls from another thread or by the destructor.
  // Usually a single card is started and stopped, a dual card released from and
  // held in reset; the card accepts either pair.
  void Start();
  void ResOff();
  void Stop();
  void Reset();
  ProcessorState state() const;
  // True while the processor runs the model's own firmware.
  bool InRunLoop() const;
  // An emulated card's core as it stands now; nothing on a fast card, which
  // has no core.
  std::optional<CoreState> CoreSnapshot() const;
  // For tests: how often a write of a dual card's repeat mode woke its worker,
  // which it does only when hardware repeat turns on or off.
  std::uint64_t RepeatModeWakes() const;

  // Writes the card's own image into memory, as a completed initialisation
  // leaves it; the processor is not started.
  void InstallOwnImage();
  // Row r (0..15) of the parameter block with its full 16-bit value.
  std::int16_t ParamRow(int row) const;

  // The levels the card receives on the DMX line of universe 0 or 1 (1 only on
  // a dual card), up to 512 (the rest count as 0). A running card that receives
  // puts them into memory at once; otherwise it keeps them for when it does.
  // Throws std::out_of_range for a universe the card does not have and
  // std::invalid_argument for more than 512 levels.
  void SetInput(int universe, std::span<const std::uint8_t> levels);

  // Frames of the given universe (or kAllUniverses) go to sink from now on; any
  // time, from any thread. Throws std::out_of_range for a universe the card
  // does not have.
  void AddSink(std::shared_ptr<FrameSink> sink, int universe = kAllUniverses);
  // Detaches every attachment of sink. A frame already on its way may still
  // reach it.
  void RemoveSink(const FrameSink* sink);

  // Faults, for tests. Offsets are in the window; each fault holds until
  // ClearFaults unless it says otherwise.
  // Writes to offset are ignored: reads keep returning the old value.
  void FreezeOffset(int offset);
  // Reads of offset return value (which may lie outside 0..255) instead of memory.
  void OverrideRead(int offset, std::int16_t value);
  // The next write to offset (kOnce) or every write (kAlways) stores the
  // complement of the value's low byte, so that its read-back differs.
  void FailVerification(int offset, FaultRepeat repeat);
  // The next type report (kOnce) or every one (kAlways) writes value instead of
  // the card's type code.
  void BadTypeReport(std::uint8_t value, FaultRepeat repeat);
  void ClearFaults();

 private:
  struct SinkEntry {
    std::shared_ptr<FrameSink> sink;
    int universe;
  };
  using SinkList = std::vector<SinkEntry>;
  struct FrameBatch {
    std::array<Frame, 2> frames;
    int count = 0;
  };
  struct Faults {
    struct Spoiled {
      int offset;
      FaultRepeat repeat;
    };
    std::vector<int> frozen;
    std::vector<std::pair<int, std::int16_t>> readOverrides;
    std::vector<Spoiled> spoiled;
    std::optional<std::pair<std::uint8_t, FaultRepeat>> badReport;
    // Set with any fault above but the type report: only then do reads and
    // writes look the faults up.
    bool window = false;
  };

  void Run() EXCLUDES(mutex_);
  // Write of the repeat mode byte of a dual card: a trigger transmits both
  // universes, a change between hardware repeat and not wakes the worker.
  [[gnu::noinline]] void WriteRepeatMode(std::int16_t value) EXCLUDES(mutex_);
  void Halt(ProcessorState state) EXCLUDES(mutex_);
  void Work(std::uint64_t generation) EXCLUDES(mutex_);
  // The worker of an emulated card: runs the core up to the clock's time.
  void EmulatedWork(std::uint64_t generation) EXCLUDES(mutex_);
  // Runs the emulated core up to `until` (oscillator clocks) and returns the
  // frames its lines completed, stamped with the card time of their breaks.
  std::vector<Frame> RunEmulatedLocked(std::uint64_t until) REQUIRES(mutex_);
  // The core's clock count that the card clock's now stands for.
  std::uint64_t EmulatedDueLocked() const REQUIRES(mutex_);
  // The card time of a core time in microseconds.
  NetClock::TimePoint EmulatedTimeLocked(double coreUs) const REQUIRES(mutex_);
  FrameBatch BootEmulatedLocked() REQUIRES(mutex_);
  // Rows the core wrote take their new low byte into the 16-bit shadow.
  void SyncParamShadowLocked() REQUIRES(mutex_);
  static void DeliverFrames(std::span<const Frame> frames, const SinkList& sinks);
  static void Deliver(const FrameBatch& batch, const SinkList& sinks);
  // CardClock::Listener: wakes the worker to look at the stepped clock.
  void TimeMoved() override EXCLUDES(mutex_);

  FrameBatch BootLocked() REQUIRES(mutex_);
  bool HoldsImageLocked(CardModel image) const REQUIRES(mutex_);
  void ReportTypeLocked() REQUIRES(mutex_);
  // A driver write in the window, faults applied.
  void StoreLocked(int offset, std::int16_t value) REQUIRES(mutex_);
  // A driver read, faults applied.
  std::int16_t ReadLocked(int offset) const REQUIRES(mutex_);
  // Memory and parameter shadow.
  void PutLocked(int offset, std::int16_t value) REQUIRES(mutex_);
  // Stores the bytes from `from` on that land in memory alone (in the window,
  // outside the parameter block), as PutLocked would; returns the first that
  // does not. Only without faults.
  std::span<const kdx33_Byte>::iterator StorePlainLocked(std::span<const kdx33_Byte>::iterator from,
                                                         std::span<const kdx33_Byte>::iterator end)
      REQUIRES(mutex_);
  void CopyInputLocked(int universe) REQUIRES(mutex_);
  bool HardwareRepeatLocked() const REQUIRES(mutex_);
  // Both universes' frames (one on a single card), stamped with timestamp.
  FrameBatch TransmitLocked(NetClock::TimePoint timestamp) REQUIRES(mutex_);
  // The ended workers that the calling thread can join: all but itself.
  std::vector<std::thread> TakeEndedWorkersLocked() REQUIRES(mutex_);

  const std::int16_t address_;
  const CardModel model_;
  const CardBehaviour behaviour_;
  CardClock& clock_;

  mutable kepdmx::sync::Mutex mutex_;
  // The worker waits here for its next frame or its end.
  kepdmx::sync::CondVar wake_;
  std::vector<std::uint8_t> memory_ GUARDED_BY(mutex_);
  // The emulated card's processor, over memory_; null on a fast card.
  std::unique_ptr<EmulatedProcessor> emulated_ GUARDED_BY(mutex_);
  NetClock::TimePoint emulatedStart_ GUARDED_BY(mutex_){};  // card time of the core's reset
  double emulatedStartUs_ GUARDED_BY(mutex_) = 0;           // core time then
  bool inputQueued_ GUARDED_BY(mutex_) = false;  // SetInput levels of before the start handed on
  std::array<bool, 2> inputSet_ GUARDED_BY(mutex_){};  // SetInput was called for the universe
  ParamRows params_ GUARDED_BY(mutex_){};              // 16-bit shadow of the parameter block
  std::array<std::array<std::uint8_t, kMaxSlots>, 2> input_ GUARDED_BY(mutex_){};
  ProcessorState state_ GUARDED_BY(mutex_) = ProcessorState::kStopped;
  bool runLoop_ GUARDED_BY(mutex_) = false;          // running the model's own firmware
  bool receiving_ GUARDED_BY(mutex_) = false;        // an A16 started in receive direction
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;  // counts halts; a worker ends when it changes
  std::uint64_t repeatModeWakes_ GUARDED_BY(mutex_) = 0;  // RepeatModeWakes
  std::thread worker_ GUARDED_BY(mutex_);                 // the worker of the current run
  // Workers of earlier runs not joined yet: one halted from inside its own sink
  // cannot join itself, so a later halt, start or the destructor joins it.
  std::vector<std::thread> endedWorkers_ GUARDED_BY(mutex_);
  // Replaced, never changed in place.
  std::shared_ptr<const SinkList> sinks_ GUARDED_BY(mutex_);
  Faults faults_ GUARDED_BY(mutex_);
};

}  // namespace kepdmx33
