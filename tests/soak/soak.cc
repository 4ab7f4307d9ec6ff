#include "soak/soak.h"

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "card/latest_frame_sink.h"
#include "card_map.h"
#include "kepdmx/dmx.h"
#include "kepdmx_sync/mutex.h"
#include "platform/posix_timer.h"
#include "refresh/refresh_engine.h"
#include "rig/rig.h"
#include "support/fake_host.h"
#include "support/manual_timer.h"
#include "support/rig_driver.h"

namespace kepdmx::test {
namespace {

using kepdmx33::CardModel;

// The default rig: a dual card at 256 (universes 0 and 1), a 12 MHz card at 288
// (universe 2), as Autoinit arranges them.
constexpr int kUniversesUsed = 3;
struct Place {
  int universe;
  std::int16_t address;
  int cardUniverse;
  int base;
};
constexpr std::array<Place, kUniversesUsed> kPlaces{
    {{0, 256, 0, card::kOutput}, {1, 256, 1, card::kOutputSecond}, {2, 288, 0, card::kOutput}}};

// Levels sent to universe u lie in a range of their own, so a frame can tell
// whether a level came from another universe's buffer.
std::uint8_t LowestLevel(int u) {
  return static_cast<std::uint8_t>(1 + 85 * u);
}
constexpr int kLevelsPerUniverse = 85;

// Watches every frame the cards transmit: a level outside its universe's range
// (and not 0, the level of a channel never sent) came from another universe.
class WrongCardWatch final : public kepdmx33::FrameSink {
 public:
  void OnFrame(const kepdmx33::Frame& frame) override {
    int u = -1;
    for (const Place& p : kPlaces) {
      if (p.address == frame.address && p.cardUniverse == frame.universe) u = p.universe;
    }
    if (u < 0) return;
    for (int ch = 0; ch < frame.slotCount && ch < card::kChannels; ++ch) {
      const int level = frame.slots[ch];
      if (level == 0 || (level >= LowestLevel(u) && level < LowestLevel(u) + kLevelsPerUniverse)) {
        continue;
      }
      // Discovery writes its probe value into a card's first level and puts the
      // level back at once; a card in hardware repeat may send a frame between.
      if (ch == 0 && level == card::kProbeValue && card::kProbeOffset == card::kOutput &&
          frame.universe == 0) {
        continue;
      }
      sync::MutexLock lock(mutex_);
      if (first_.empty()) {
        first_ = "card at " + std::to_string(frame.address) + " transmitted level " +
                 std::to_string(level) + " in slot " + std::to_string(ch) + " of universe " +
                 std::to_string(u) + ", a level sent to another universe";
      }
      return;
    }
  }
  std::string first() {
    sync::MutexLock lock(mutex_);
    return first_;
  }

 private:
  sync::Mutex mutex_;
  std::string first_ GUARDED_BY(mutex_);
};

class Soak {
 public:
  explicit Soak(const SoakOptions& options)
      : options_(options),
        rig_(std::vector<kepdmx33::CardConfig>{{256, CardModel::kD2}, {288, CardModel::kA12}}),
        driver_(rig_),
        runtime_(driver_, timer_, sysdir_),
        dmx_(runtime_, host_),
        random_(options.seed) {
    rig_.AddSinkToAll(frames_);
    rig_.AddSinkToAll(watch_);
    dmx_.UserControl_Initialize();
    dmx_.UserControl_InitProperties();
    host_.pumpStep = 0.05;  // an initialisation pumps a few dozen times
  }

  SoakResult Run() {
    dmx_.Autoinit();
    const TimerHandle handle = timer_.StartPeriodic(std::chrono::milliseconds(options_.periodMs),
                                                    [this] { TimerTick(runtime_); });
    if (handle == TimerHandle::kNone) {
      result_.failure = "the timer refused the period";
      return result_;
    }
    // Inside every event pump the application calls in, as a host's events would.
    host_.ScheduleAfterPumps(1, [this] { InPump(); });
    const auto end = std::chrono::steady_clock::now() + options_.duration;
    while (std::chrono::steady_clock::now() < end) {
      Round();
      ++result_.rounds;
    }
    pumping_ = false;
    // The table as Autoinit leaves it, software repeat and full frames, then the
    // refresh stops and two more ticks run: one to write, one to transmit again.
    dmx_.Softrepeat(kTrue);
    dmx_.Channels(card::kChannels);
    dmx_.Autoinit();
    timer_.Stop(handle);
    TimerTick(runtime_);
    TimerTick(runtime_);
    Check();
    const TickStatistics s = runtime_.tickStatistics();
    result_.ticks = s.ticks;
    result_.tickErrors = s.errors;
    result_.busyCardsSkipped = s.busyCardsSkipped;
    result_.universesInFlux = s.universesInFlux;
    return result_;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void SendSome(int n) {
    for (int i = 0; i < n; ++i) {
      const int u = Pick(kUniversesUsed);
      const int ch = Pick(card::kChannels);
      const auto level = static_cast<std::uint8_t>(LowestLevel(u) + Pick(kLevelsPerUniverse));
      dmx_.Send(static_cast<std::uint8_t>(u), static_cast<std::int16_t>(ch), level);
      last_[u][ch] = level;
      ++result_.sends;
    }
  }

  void SetSomething() {
    ++result_.setters;
    switch (Pick(4)) {
      case 0:
        dmx_.Softrepeat(Pick(3) == 0 ? kFalse : kTrue);  // direct mode now and then
        break;
      case 1:
        dmx_.Channels(static_cast<std::int16_t>(24 + Pick(card::kChannels - 23)));
        break;
      case 2:
        dmx_.Startsync(static_cast<std::uint8_t>(64 + Pick(100)));
        break;
      default:
        dmx_.Startbyte(static_cast<std::uint8_t>(Pick(4)));
        break;
    }
  }

  // The host's events while an initialisation waits: levels and settings arrive,
  // and the timer thread gets a moment to tick in the middle of it.
  void InPump() {
    if (!pumping_) return;
    SendSome(1 + Pick(3));
    if (Pick(8) == 0) SetSomething();
    std::this_thread::sleep_for(std::chrono::microseconds(100 + Pick(400)));
    host_.ScheduleAfterPumps(1, [this] { InPump(); });
  }

  void Round() {
    switch (Pick(10)) {
      case 0:
        ++result_.autoinits;
        dmx_.Autoinit();
        break;
      case 1:
        ++result_.initCards;
        // Universes 1 and 2 only: InitCard(0) on the dual card, whose address
        // already stands twice, gives it universe 2 as well by design, and then
        // levels sent to universe 2 rightly go to the dual card.
        dmx_.InitCard(static_cast<std::uint8_t>(1 + Pick(kUniversesUsed - 1)));
        break;
      case 2:
      case 3:
        SetSomething();
        break;
      default:
        SendSome(16);
        std::this_thread::sleep_for(std::chrono::microseconds(Pick(300)));
        break;
    }
  }

  void Check() {
    if (std::string wrong = watch_->first(); !wrong.empty()) {
      result_.failure = wrong;
      return;
    }
    if (const int n = dmx_.UniversesAvailable(); n != kUniversesUsed) {
      result_.failure = "Autoinit left " + std::to_string(n) + " universes";
      return;
    }
    for (const Place& p : kPlaces) {
      const auto frame = frames_->last(p.address, p.cardUniverse);
      if (!frame || frame->slotCount != card::kChannels) {
        result_.failure = "no full frame on universe " + std::to_string(p.universe);
        return;
      }
      for (int ch = 0; ch < card::kChannels; ++ch) {
        const int want = last_[p.universe][ch];
        const int held = rig_.Card(p.address)->Read(p.base + ch);
        const int sent = frame->slots[ch];
        if (held != want || sent != want) {
          result_.failure = "universe " + std::to_string(p.universe) + " channel " +
                            std::to_string(ch) + ": sent " + std::to_string(want) + ", card at " +
                            std::to_string(p.address) + " holds " + std::to_string(held) +
                            " and transmits " + std::to_string(sent);
          return;
        }
      }
    }
  }

  const SoakOptions options_;
  kepdmx33::Rig rig_;
  RigDriver driver_;
  PosixTimerService timer_;
  FixedSystemDirectory sysdir_;
  Runtime runtime_;
  FakeHost host_;
  DMX dmx_;
  std::shared_ptr<kepdmx33::LatestFrameSink> frames_ =
      std::make_shared<kepdmx33::LatestFrameSink>();
  std::shared_ptr<WrongCardWatch> watch_ = std::make_shared<WrongCardWatch>();
  std::mt19937 random_;
  bool pumping_ = true;
  std::array<std::array<std::uint8_t, card::kChannels>, kUniversesUsed> last_{};
  SoakResult result_;
};

}  // namespace

SoakResult RunSoak(const SoakOptions& options) {
  return Soak(options).Run();
}

}  // namespace kepdmx::test
