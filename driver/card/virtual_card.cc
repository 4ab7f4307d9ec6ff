#include "card/virtual_card.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "card/firmware_image.h"
#include "card_map.h"

namespace kepdmx33 {

namespace card = kepdmx::card;
using kepdmx::sync::MutexLock;

namespace {

bool InWindow(int offset) {
  return offset >= 0 && offset < card::kWindowSize;
}

// Beyond every offset a driver call can give (std::int16_t).
constexpr int kNoOffset = 1 << 16;

// The longest stall that hardware repeat makes up for with the frames it held back.
constexpr auto kMaxCatchUp = std::chrono::seconds(1);

bool InParamBlock(int offset) {
  return offset >= card::kParamBlock && offset < card::kParamBlock + card::kParamBlockSize;
}

}  // namespace

VirtualCard::VirtualCard(std::int16_t address, CardModel model, CardClock& clock,
                         CardBehaviour behaviour)
    : address_(address),
      model_(model),
      behaviour_(behaviour),
      clock_(clock),
      memory_(card::kWindowSize, 0),
      sinks_(std::make_shared<const SinkList>()) {
  if (behaviour_ == CardBehaviour::kEmulated) {
    MutexLock lock(mutex_);
    emulated_ = std::make_unique<EmulatedProcessor>(model_, memory_);
  }
  clock_.Subscribe(*this);
}

VirtualCard::~VirtualCard() {
  Halt(ProcessorState::kStopped);
  clock_.Unsubscribe(*this);
}

std::int16_t VirtualCard::Read(int offset) const {
  MutexLock lock(mutex_);
  return ReadLocked(offset);
}

std::size_t VirtualCard::ReadBytes(std::span<kdx33_Byte> bytes) const {
  MutexLock lock(mutex_);
  if (!faults_.window) {
    for (kdx33_Byte& byte : bytes) byte.value = InWindow(byte.offset) ? memory_[byte.offset] : 0;
    return bytes.size();
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::int16_t value = ReadLocked(bytes[i].offset);
    bytes[i].value = value;
    if (value < 0 || value > 0xFF) return i + 1;
  }
  return bytes.size();
}

std::int16_t VirtualCard::ReadLocked(int offset) const {
  if (faults_.window) {
    for (const auto& [where, value] : faults_.readOverrides) {
      if (where == offset) return value;
    }
  }
  return InWindow(offset) ? memory_[offset] : 0;
}

void VirtualCard::Write(int offset, std::int16_t value) {
  // Levels arrive here a byte at a time: the common path only stores.
  {
    MutexLock lock(mutex_);
    if (!InWindow(offset)) return;
    if (offset != card::kRepeatMode || model_ != CardModel::kD2) {
      StoreLocked(offset, value);
      return;
    }
  }
  WriteRepeatMode(value);
}

void VirtualCard::WriteBytes(std::span<const kdx33_Byte> bytes) {
  // A dual card's repeat mode byte acts where it stands in the block: the
  // bytes before it are stored, those after it not yet.
  const int repeatMode = model_ == CardModel::kD2 ? card::kRepeatMode : kNoOffset;
  auto byte = bytes.begin();
  while (byte != bytes.end()) {
    {
      MutexLock lock(mutex_);
      // Faults change only under the lock: without them the loop only stores,
      // and runs of bytes that land in memory alone (the levels) take the
      // short way.
      const bool faulty = faults_.window;
      for (; byte != bytes.end(); ++byte) {
        if (!faulty) {
          byte = StorePlainLocked(byte, bytes.end());
          if (byte == bytes.end()) break;
        }
        if (byte->offset == repeatMode) break;
        if (!InWindow(byte->offset)) continue;
        if (faulty) {
          StoreLocked(byte->offset, byte->value);
        } else {
          PutLocked(byte->offset, byte->value);
        }
      }
    }
    if (byte == bytes.end()) return;
    WriteRepeatMode(byte->value);
    ++byte;
  }
}

std::span<const kdx33_Byte>::iterator VirtualCard::StorePlainLocked(
    std::span<const kdx33_Byte>::iterator from, std::span<const kdx33_Byte>::iterator end) {
  std::uint8_t* const memory = memory_.data();
  for (; from != end; ++from) {
    // A negative offset turns into one far beyond the window.
    const unsigned offset = static_cast<std::uint16_t>(from->offset);
    if (offset >= card::kWindowSize ||
        offset - static_cast<unsigned>(card::kParamBlock) < card::kParamBlockSize) {
      break;
    }
    memory[offset] = static_cast<std::uint8_t>(from->value);
  }
  return from;
}

void VirtualCard::WriteRepeatMode(std::int16_t value) {
  FrameBatch batch;
  std::shared_ptr<const SinkList> sinks;
  bool turned = false;
  {
    MutexLock lock(mutex_);
    if (emulated_) {
      // The program reads the byte itself.
      StoreLocked(card::kRepeatMode, value);
      return;
    }
    const bool wasHardwareRepeat = HardwareRepeatLocked();
    StoreLocked(card::kRepeatMode, value);
    // The worker waits on the repeat mode only for a change between hardware
    // repeat and not; a trigger is no such change and leaves it asleep.
    turned = HardwareRepeatLocked() != wasHardwareRepeat;
    if (turned) ++repeatModeWakes_;
    if (state_ == ProcessorState::kRunning && runLoop_ &&
        memory_[card::kRepeatMode] == card::kD2Trigger) {
      batch = TransmitLocked(clock_.Now());
      sinks = sinks_;
    }
  }
  if (turned) wake_.NotifyAll();
  if (sinks) Deliver(batch, *sinks);
}

void VirtualCard::Start() {
  Run();
}
void VirtualCard::ResOff() {
  Run();
}
void VirtualCard::Stop() {
  Halt(ProcessorState::kStopped);
}
void VirtualCard::Reset() {
  Halt(ProcessorState::kHeldInReset);
}

ProcessorState VirtualCard::state() const {
  MutexLock lock(mutex_);
  return state_;
}

bool VirtualCard::InRunLoop() const {
  MutexLock lock(mutex_);
  return state_ == ProcessorState::kRunning && runLoop_;
}

void VirtualCard::Run() {
  FrameBatch batch;
  std::shared_ptr<const SinkList> sinks;
  std::vector<std::thread> ended;
  {
    MutexLock lock(mutex_);
    if (state_ == ProcessorState::kRunning) return;
    state_ = ProcessorState::kRunning;
    batch = BootLocked();
    sinks = sinks_;
    ended = TakeEndedWorkersLocked();
  }
  for (std::thread& worker : ended) worker.join();
  Deliver(batch, *sinks);
}

void VirtualCard::Halt(ProcessorState state) {
  std::vector<std::thread> ended;
  std::vector<Frame> frames;
  std::shared_ptr<const SinkList> sinks;
  {
    MutexLock lock(mutex_);
    // A running program ran until now: its core catches up with the clock
    // first, so that the frames its lines completed before the halt go out.
    if (emulated_ && state_ == ProcessorState::kRunning) {
      emulated_->RunTo(EmulatedDueLocked());
      emulated_->EndLines();
      frames = RunEmulatedLocked(emulated_->clocks());
      sinks = sinks_;
    }
    state_ = state;
    runLoop_ = false;
    receiving_ = false;
    ++generation_;
    if (worker_.joinable()) endedWorkers_.push_back(std::move(worker_));
    ended = TakeEndedWorkersLocked();
  }
  wake_.NotifyAll();
  // A worker that halts its own card from a sink stays in endedWorkers_: it
  // ends once the sink returns, and is joined later from another thread.
  for (std::thread& worker : ended) worker.join();
  // After the worker's own frames, which came first on the line.
  if (!frames.empty()) DeliverFrames(frames, *sinks);
}

std::vector<std::thread> VirtualCard::TakeEndedWorkersLocked() {
  std::vector<std::thread> taken;
  const auto self = std::this_thread::get_id();
  for (auto it = endedWorkers_.begin(); it != endedWorkers_.end();) {
    if (it->get_id() == self) {
      ++it;
    } else {
      taken.push_back(std::move(*it));
      it = endedWorkers_.erase(it);
    }
  }
  return taken;
}

std::optional<CoreState> VirtualCard::CoreSnapshot() const {
  MutexLock lock(mutex_);
  if (!emulated_) return std::nullopt;
  CoreState core = emulated_->State();
  if (state_ == ProcessorState::kRunning) {
    core.clockUs = std::chrono::duration<double, std::micro>(clock_.Now() - emulatedStart_).count();
  }
  return core;
}

std::uint64_t VirtualCard::RepeatModeWakes() const {
  MutexLock lock(mutex_);
  return repeatModeWakes_;
}

void VirtualCard::TimeMoved() {
  // Notified under the lock: a worker that read the clock before the step is
  // already waiting when this gets the lock.
  MutexLock lock(mutex_);
  wake_.NotifyAll();
}

VirtualCard::FrameBatch VirtualCard::BootLocked() {
  if (emulated_) return BootEmulatedLocked();
  const bool identification = HoldsImageLocked(CardModel::kA12);
  const bool own = HoldsImageLocked(model_);
  if (identification || own) ReportTypeLocked();
  runLoop_ = own;
  if (!own) return {};

  if (model_ == CardModel::kD2) {
    CopyInputLocked(0);
    CopyInputLocked(1);
    // The dual card's worker lives as long as its run loop and transmits
    // whenever the repeat mode asks for hardware repeat.
    worker_ = std::thread(&VirtualCard::Work, this, generation_);
    return {};
  }
  if (model_ == CardModel::kA16 && memory_[card::kDirection] == card::kDirectionReceive) {
    receiving_ = true;
    CopyInputLocked(0);
    return {};
  }
  if (HardwareRepeatLocked()) {
    worker_ = std::thread(&VirtualCard::Work, this, generation_);
    return {};
  }
  return TransmitLocked(clock_.Now());
}

bool VirtualCard::HoldsImageLocked(CardModel image) const {
  const auto bytes = FirmwareImage(image).first(RecognitionLength(image));
  return std::equal(bytes.begin(), bytes.end(), memory_.begin());
}

void VirtualCard::ReportTypeLocked() {
  std::uint8_t report = TypeCode(model_);
  if (faults_.badReport) {
    report = faults_.badReport->first;
    if (faults_.badReport->second == FaultRepeat::kOnce) faults_.badReport.reset();
  }
  PutLocked(card::kTypeReport, report);
}

void VirtualCard::StoreLocked(int offset, std::int16_t value) {
  if (faults_.window) {
    if (std::ranges::find(faults_.frozen, offset) != faults_.frozen.end()) return;
    auto spoiled = std::ranges::find(faults_.spoiled, offset, &Faults::Spoiled::offset);
    if (spoiled != faults_.spoiled.end()) {
      value = static_cast<std::uint8_t>(~value);
      if (spoiled->repeat == FaultRepeat::kOnce) faults_.spoiled.erase(spoiled);
    }
  }
  PutLocked(offset, value);
}

void VirtualCard::PutLocked(int offset, std::int16_t value) {
  memory_[offset] = static_cast<std::uint8_t>(value & 0xFF);
  if (InParamBlock(offset)) params_[offset - card::kParamBlock] = value;
}

void VirtualCard::CopyInputLocked(int universe) {
  int base = card::kOutputSecond;  // an A16 in receive direction
  if (model_ == CardModel::kD2) base = universe == 0 ? card::kInput : card::kInputSecond;
  std::ranges::copy(input_[universe], memory_.begin() + base);
}

bool VirtualCard::HardwareRepeatLocked() const {
  return (memory_[card::kRepeatMode] & card::kHardRepeat) != 0;
}

VirtualCard::FrameBatch VirtualCard::TransmitLocked(NetClock::TimePoint timestamp) {
  FrameBatch batch;
  for (int universe = 0; universe < UniverseCount(model_); ++universe) {
    Frame& frame = batch.frames[batch.count++];
    frame = DecodeFrame(model_, params_);
    frame.address = address_;
    frame.universe = universe;
    frame.timestamp = timestamp;
    const int base = universe == 0 ? card::kOutput : card::kOutputSecond;
    std::copy_n(memory_.begin() + base, frame.slotCount, frame.slots.begin());
  }
  return batch;
}

void VirtualCard::Work(std::uint64_t generation) {
  pthread_setname_np(pthread_self(), "kepdmx33 card");  // as top -H and perf show it
  MutexLock lock(mutex_);
  auto next = clock_.Now();  // when the next frame is due
  while (generation_ == generation) {
    if (!HardwareRepeatLocked()) {
      // The dual card in software repeat: wait for the repeat mode to change.
      clock_.WaitUntil(wake_, lock, CardClock::kNever);
      next = clock_.Now();
      continue;
    }
    // The schedule goes on through a stall (a slow sink, a loaded machine): the
    // frames it held back follow one another, each stamped with the time it was
    // due, so the long-run rate stays 1 / period. After a stall of more than
    // kMaxCatchUp (a suspended machine) it starts again from now instead of
    // sending a burst of that many frames.
    if (const auto now = clock_.Now(); now - next > kMaxCatchUp) next = now;
    const FrameBatch batch = TransmitLocked(next);
    const auto sinks = sinks_;
    lock.Unlock();
    Deliver(batch, *sinks);
    lock.Lock();

    next += batch.frames[0].Period();
    while (generation_ == generation && clock_.Now() < next) clock_.WaitUntil(wake_, lock, next);
  }
}

VirtualCard::FrameBatch VirtualCard::BootEmulatedLocked() {
  // The card presents its type code on P1; a bad type report is a bad code there.
  std::uint8_t port1 = TypeCode(model_);
  if (faults_.badReport) {
    port1 = faults_.badReport->first;
    if (faults_.badReport->second == FaultRepeat::kOnce) faults_.badReport.reset();
  }
  emulated_->Reset(port1);
  emulatedStart_ = clock_.Now();
  emulatedStartUs_ = emulated_->Us(emulated_->clocks());
  runLoop_ = true;
  worker_ = std::thread(&VirtualCard::EmulatedWork, this, generation_);
  return {};
}

void VirtualCard::SyncParamShadowLocked() {
  for (int r = 0; r < card::kParamBlockSize; ++r) {
    const std::uint8_t byte = memory_[card::kParamBlock + r];
    if ((params_[r] & 0xFF) != byte) params_[r] = byte;
  }
}

NetClock::TimePoint VirtualCard::EmulatedTimeLocked(double coreUs) const {
  using Us = std::chrono::duration<double, std::micro>;
  return emulatedStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              Us(coreUs - emulatedStartUs_));
}

std::uint64_t VirtualCard::EmulatedDueLocked() const {
  using Us = std::chrono::duration<double, std::micro>;
  return emulated_->ClocksIn(emulatedStartUs_ + Us(clock_.Now() - emulatedStart_).count());
}

std::vector<Frame> VirtualCard::RunEmulatedLocked(std::uint64_t until) {
  emulated_->RunTo(until);
  if (!inputQueued_) {
    for (int u = 0; u < UniverseCount(model_); ++u) {
      if (inputSet_[u]) emulated_->Receive(u, input_[u]);
    }
    inputQueued_ = true;
  }
  SyncParamShadowLocked();
  std::vector<Frame> frames;
  for (auto& t : emulated_->TakeFrames()) {
    t.frame.address = address_;
    t.frame.timestamp = EmulatedTimeLocked(t.start_us);
    frames.push_back(t.frame);
  }
  return frames;
}

void VirtualCard::EmulatedWork(std::uint64_t generation) {
  pthread_setname_np(pthread_self(), "kepdmx33 card");
  MutexLock lock(mutex_);
  const std::uint64_t slice = emulated_->ClocksIn(kEmulatedSliceUs);
  // Levels set before the start arrive once the program had a slice to set up.
  inputQueued_ = model_ == CardModel::kA12;
  while (generation_ == generation) {
    const std::uint64_t due = EmulatedDueLocked();
    while (generation_ == generation && emulated_->clocks() < due) {
      std::vector<Frame> frames = RunEmulatedLocked(std::min(due, emulated_->clocks() + slice));
      // Let the control's reads and writes in between slices.
      const auto sinks = frames.empty() ? nullptr : sinks_;
      lock.Unlock();
      if (sinks) DeliverFrames(frames, *sinks);
      lock.Lock();
    }
    if (generation_ != generation) break;
    clock_.WaitUntil(wake_, lock, EmulatedTimeLocked(emulated_->Us(emulated_->clocks() + slice)));
  }
}

void VirtualCard::Deliver(const FrameBatch& batch, const SinkList& sinks) {
  DeliverFrames(std::span(batch.frames.data(), batch.count), sinks);
}

void VirtualCard::DeliverFrames(std::span<const Frame> frames, const SinkList& sinks) {
  if (frames.empty()) return;
  for (const SinkEntry& entry : sinks) {
    try {
      entry.sink->OnRoundBegin();
    } catch (...) {
      // As for a frame: the card goes on.
    }
  }
  for (const Frame& frame : frames) {
    for (const SinkEntry& entry : sinks) {
      if (entry.universe != kAllUniverses && entry.universe != frame.universe) continue;
      try {
        entry.sink->OnFrame(frame);
      } catch (...) {
        // The card goes on; only this sink misses the frame.
      }
    }
  }
  for (const SinkEntry& entry : sinks) {
    try {
      entry.sink->OnRoundEnd();
    } catch (...) {
      // As for a frame: the card goes on.
    }
  }
}

void VirtualCard::InstallOwnImage() {
  const auto image = FirmwareImage(model_);
  MutexLock lock(mutex_);
  for (int i = 0; i < static_cast<int>(image.size()); ++i) PutLocked(i, image[i]);
}

std::int16_t VirtualCard::ParamRow(int row) const {
  MutexLock lock(mutex_);
  return params_.at(row);
}

void VirtualCard::SetInput(int universe, std::span<const std::uint8_t> levels) {
  if (universe < 0 || universe >= UniverseCount(model_)) {
    throw std::out_of_range("SetInput: the card has no universe " + std::to_string(universe));
  }
  if (levels.size() > kMaxSlots) throw std::invalid_argument("SetInput: more than 512 levels");
  MutexLock lock(mutex_);
  auto& input = input_[universe];
  std::ranges::copy(levels, input.begin());
  std::fill(input.begin() + levels.size(), input.end(), 0);
  inputSet_[universe] = true;
  if (emulated_) {
    // A frame on the receive line; the program stores it or not.
    if (state_ == ProcessorState::kRunning && model_ != CardModel::kA12) {
      emulated_->Receive(universe, input);
    }
    return;
  }
  if (state_ != ProcessorState::kRunning || !runLoop_) return;
  if (model_ == CardModel::kD2 || receiving_) CopyInputLocked(universe);
}

void VirtualCard::AddSink(std::shared_ptr<FrameSink> sink, int universe) {
  if (universe != kAllUniverses && (universe < 0 || universe >= UniverseCount(model_))) {
    throw std::out_of_range("AddSink: the card has no universe " + std::to_string(universe));
  }
  MutexLock lock(mutex_);
  auto list = std::make_shared<SinkList>(*sinks_);
  list->push_back({std::move(sink), universe});
  sinks_ = std::move(list);
}

void VirtualCard::RemoveSink(const FrameSink* sink) {
  MutexLock lock(mutex_);
  auto list = std::make_shared<SinkList>(*sinks_);
  std::erase_if(*list, [&](const SinkEntry& entry) { return entry.sink.get() == sink; });
  sinks_ = std::move(list);
}

void VirtualCard::FreezeOffset(int offset) {
  MutexLock lock(mutex_);
  faults_.frozen.push_back(offset);
  faults_.window = true;
}

void VirtualCard::OverrideRead(int offset, std::int16_t value) {
  MutexLock lock(mutex_);
  std::erase_if(faults_.readOverrides, [&](const auto& entry) { return entry.first == offset; });
  faults_.readOverrides.emplace_back(offset, value);
  faults_.window = true;
}

void VirtualCard::FailVerification(int offset, FaultRepeat repeat) {
  MutexLock lock(mutex_);
  faults_.spoiled.push_back({offset, repeat});
  faults_.window = true;
}

void VirtualCard::BadTypeReport(std::uint8_t value, FaultRepeat repeat) {
  MutexLock lock(mutex_);
  faults_.badReport.emplace(value, repeat);
}

void VirtualCard::ClearFaults() {
  MutexLock lock(mutex_);
  faults_ = Faults{};
}

}  // namespace kepdmx33
