/*
 * Runs `monitor` and `levels --follow` as activities on the host's clock. ParseMonitorWords turns
 * words into a MonitorRequest. StartMonitor picks ScreenMonitor for a screen-capable terminal
 * without JSON, and StreamMonitor otherwise. It runs the first Step at once and registers the
 * activity only when that step asks for another. Each Step samples every followed universe and
 * compares it with the universe's Followed::last to find the changes. It feeds the frame or packet
 * count into that universe's history to measure a rate, then returns the next time to run, or
 * nothing to end.
 */
#include "monitor.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "host_error.h"
#include "json_output.h"
#include "level_grid.h"
#include "monitor_view.h"
#include "universe_view.h"

namespace dmxhost {
namespace {

// Ten pictures, or printed changes, a second at most.
constexpr double kPeriod = 0.1;
// More changed slots than these are printed as a whole grid, not as a list.
constexpr std::size_t kListedChanges = 32;
// A rate is measured over the last second, once half a second is covered.
constexpr double kRateWindow = 1.0;
constexpr double kRateMinimum = 0.5;

// One universe followed: the sample shown last, and counts for its rate.
struct Followed {
  std::uint8_t universe = 0;
  std::optional<UniverseSample> last;
  // Appended in time order, so the front is the oldest count still in the window.
  std::deque<std::pair<double, std::uint64_t>> counts;  // (host clock, count)
};

// Frames transmitted (out) or packets received (in), what the rate counts.
std::optional<std::uint64_t> RateCount(const UniverseSample& s) {
  if (!s.input) {
    if (!s.card) return std::nullopt;
    // An output's frames count only with a card; a negative count is taken as 0.
    return static_cast<std::uint64_t>(std::max(s.frame.count, 0));
  }
  // Only a network input with a protocol has a packet count; other inputs show no rate.
  if (!s.net || s.net->inputProtocol.empty()) return std::nullopt;
  return s.net->packetsReceived;
}

// The rate is (count − oldest count) / (now − oldest time). For example, counts 100, 120, 144, 164
// at 0, 0.5, 1.1 and 1.6 s: at 1.6 the first pair goes, leaving span 1.1 and (164 − 120) / 1.1 =
// 40 per second.
std::optional<double> MeasureRate(Followed& f, double now, std::optional<std::uint64_t> count) {
  if (!count) return std::nullopt;
  // Dropping the history also keeps the unsigned subtraction below from wrapping.
  if (!f.counts.empty() && *count < f.counts.back().second) f.counts.clear();  // card restarted
  f.counts.emplace_back(now, *count);
  while (f.counts.size() > 2 && now - f.counts[1].first >= kRateWindow) f.counts.pop_front();
  const double span = now - f.counts.front().first;
  // The very first sample has span 0, so no rate is shown until half a second of counts exists.
  if (span < kRateMinimum) return std::nullopt;
  return static_cast<double>(*count - f.counts.front().second) / span;
}

std::string UniverseList(const std::vector<Followed>& followed, bool input) {
  // Gives "universe 3 output" for one and "universes 1, 2 input" for more.
  std::string text = followed.size() == 1 ? "universe" : "universes";
  for (std::size_t i = 0; i < followed.size(); ++i) {
    text += (i == 0 ? " " : ", ") + std::to_string(followed[i].universe);
  }
  return text + (input ? " input" : " output");
}

std::vector<Followed> Follow(const std::vector<std::uint8_t>& universes) {
  std::vector<Followed> followed;
  // last starts empty, so the first picture marks no slot as changed.
  for (std::uint8_t u : universes) followed.push_back(Followed{u, std::nullopt, {}});
  return followed;
}

// How far a key scrolls the monitor; nothing for a key that ends it.
std::optional<int> Scroll(const std::string& key, int page) {
  // Far enough past either end that the clamp after it lands on the first or last page.
  constexpr int kAll = 1 << 20;  // past either end: clamped
  // Up and Down arrows (in both cursor-key forms) move one line, PgUp and PgDn a page, and the
  // Home and End forms go to either end.
  if (key == "\x1b[A" || key == "\x1bOA") return -1;
  if (key == "\x1b[B" || key == "\x1bOB") return 1;
  if (key == "\x1b[5~") return -page;
  if (key == "\x1b[6~") return page;
  if (key == "\x1b[H" || key == "\x1bOH" || key == "\x1b[1~" || key == "\x1b[7~") return -kAll;
  if (key == "\x1b[F" || key == "\x1bOF" || key == "\x1b[4~" || key == "\x1b[8~") return kAll;
  return std::nullopt;
}

// At a terminal: the whole screen, redrawn in place.
class ScreenMonitor final : public Activity {
 public:
  // The constructor takes the screen and the destructor gives it back, so a copy would leave it
  // twice; copying is deleted.
  ScreenMonitor(Commands& commands, bool input, const std::vector<std::uint8_t>& universes,
                std::optional<double> until)
      : commands_(commands),
        terminal_(commands.session().host().terminal()),
        input_(input),
        until_(until),
        followed_(Follow(universes)) {
    terminal_.EnterScreen();
  }
  ~ScreenMonitor() override { terminal_.LeaveScreen(); }
  ScreenMonitor(const ScreenMonitor&) = delete;
  ScreenMonitor& operator=(const ScreenMonitor&) = delete;

  std::string Describe() const override { return "monitor of " + UniverseList(followed_, input_); }

  std::optional<double> Step(double now) override {
    // Returning nothing ends the activity, and its destructor then leaves the screen.
    if (!terminal_.onScreen()) return std::nullopt;  // a message box took the screen back
    std::vector<MonitorUniverse> shown;
    for (Followed& f : followed_) {
      MonitorUniverse u;
      u.sample = SampleUniverse(commands_, f.universe, input_);
      if (f.last) {
        // A slot is marked when it differs from the picture shown last.
        for (std::size_t i = 0; i < u.sample.levels.size(); ++i) {
          u.changed[i] = u.sample.levels[i] != f.last->levels[i];
        }
      }
      u.rate = MeasureRate(f, now, RateCount(u.sample));
      f.last = u.sample;
      shown.push_back(std::move(u));
    }
    const TerminalSize size = StandardOutputSize();
    const auto lines =
        MonitorLines(shown, MonitorStyle{MonitorColumns(size.columns), terminal_.colour()});
    // The last row is kept for the status line; a page is at least one line.
    const int page = std::max(size.rows - 1, 1);
    const int total = static_cast<int>(lines.size());
    // Keys typed since the last picture; any but those that scroll ends the
    // monitor, taken so that it reaches nothing else.
    while (const auto key = terminal_.TakeKey()) {
      const auto by = Scroll(*key, page);
      if (!by) return std::nullopt;
      top_ += *by;
      // Keeps top_ in [0, total − page]: with 40 lines and a page of 23, top_ stays at most 17.
      top_ = std::clamp(top_, 0, std::max(total - page, 0));
    }
    // Clamped again even with no key, since the lines or the screen size may have changed since
    // the last picture.
    top_ = std::clamp(top_, 0, std::max(total - page, 0));
    std::string status = " slot 1 = channel 0 | ";
    if (total <= page) {
      status += "q or any key: end";
    } else {
      status += "lines " + std::to_string(top_ + 1) + "-" +
                std::to_string(std::min(top_ + page, total)) + " of " + std::to_string(total) +
                " | Up, Down, PgUp, PgDn | q: end";
    }
    const auto rows = MonitorScreen(lines, top_, size, status);
    // After a resize, clearing drawn_ makes MonitorPaint see a different row count, clear the
    // screen and paint every row.
    if (size.columns != painted_.columns || size.rows != painted_.rows) drawn_.clear();
    terminal_.Paint(MonitorPaint(drawn_, rows));
    drawn_ = rows;
    painted_ = size;
    // The picture at or past the end time is still painted before the monitor ends.
    if (until_ && now >= *until_) return std::nullopt;
    return now + kPeriod;
  }

 private:
  Commands& commands_;
  Terminal& terminal_;
  const bool input_;
  const std::optional<double> until_;
  std::vector<Followed> followed_;
  int top_ = 0;
  std::vector<std::string> drawn_;
  TerminalSize painted_{0, 0};
};

// Without a terminal, or for JSON: printed, first whole, then what changed.
class StreamMonitor final : public Activity {
 public:
  StreamMonitor(Commands& commands, bool input, const std::vector<std::uint8_t>& universes,
                std::optional<double> until, bool json)
      : commands_(commands),
        input_(input),
        until_(until),
        json_(json),
        followed_(Follow(universes)) {}

  std::string Describe() const override {
    return "levels --follow of " + UniverseList(followed_, input_);
  }

  std::optional<double> Step(double now) override {
    std::string out;
    for (Followed& f : followed_) {
      UniverseSample sample = SampleUniverse(commands_, f.universe, input_);
      // A null last means the first sample, which is printed whole.
      out += Changes(f.last ? &*f.last : nullptr, sample, now);
      f.last = std::move(sample);
    }
    // Nothing is printed for a step in which no universe changed.
    if (!out.empty()) commands_.Out(out);
    if (until_ && now >= *until_) return std::nullopt;
    return now + kPeriod;
  }

 private:
  // What to print for sample after last (none: the first time).
  std::string Changes(const UniverseSample* last, const UniverseSample& sample, double now) {
    std::vector<std::size_t> changed;
    // The first sample counts as an "other" change, so it prints its title and whole grid.
    bool other = last == nullptr;
    if (last != nullptr) {
      for (std::size_t i = 0; i < sample.levels.size(); ++i) {
        if (sample.levels[i] != last->levels[i]) changed.push_back(i);
      }
      // A change in transmission, start code or slot count reprints the whole universe instead of
      // listing slots.
      other = sample.frame.transmitted != last->frame.transmitted ||
              sample.frame.startCode != last->frame.startCode ||
              sample.frame.slotCount != last->frame.slotCount;
    }
    const std::string source =
        sample.net && !sample.net->inputProtocol.empty() ? SourceState(*sample.net) : std::string();
    // A source change is only reported against an earlier sample, never on the first.
    const bool sourceChanged =
        last != nullptr &&
        source != (last->net && !last->net->inputProtocol.empty() ? SourceState(*last->net)
                                                                  : std::string());
    if (changed.empty() && !other && !sourceChanged) return {};
    // JSON prints the whole sample on each change, not a list of slots.
    if (json_) return LevelsJson(sample, commands_.session().Current().name, now);

    std::string out;
    const std::string name =
        "universe " + std::to_string(sample.universe) + (sample.input ? " input" : " output");
    if (sourceChanged) out += name + ": " + source + "\n";
    // For example, 33 changed slots print as a grid, while 32 are listed.
    if (other || changed.size() > kListedChanges) {
      out += LevelsTitle(sample) + "\n";
      // The grid is printed only when the levels mean something: an input, or an output that has
      // transmitted.
      if (sample.input || sample.frame.transmitted) out += FormatLevelGrid(sample.levels);
    } else if (!changed.empty()) {
      out += name;
      if (!sample.input) out += ", frame " + std::to_string(sample.frame.count);
      out += ", changed slots:";
      for (std::size_t i : changed) {
        // Slots are printed from 1: index 0 at level 255 shows as "1=255".
        out += " " + std::to_string(i + 1) + "=" + std::to_string(sample.levels[i]);
      }
      out += "\n";
    }
    return out;
  }

  Commands& commands_;
  const bool input_;
  const std::optional<double> until_;
  const bool json_;
  std::vector<Followed> followed_;
};

}  // namespace

// An optional in or out comes first, then universes, with "for SECONDS" allowed only as the last
// two words. Repeated universes keep their first place: "in 3 1 3 for 5" gives input, universes 3
// and 1, and 5 seconds.
MonitorRequest ParseMonitorWords(const Words& words, std::size_t first) {
  MonitorRequest request;
  std::size_t i = first;
  if (i < words.size() && (Lower(words[i]) == "in" || Lower(words[i]) == "out")) {
    request.input = Lower(words[i]) == "in";
    ++i;
  }
  for (; i < words.size(); ++i) {
    if (Lower(words[i]) == "for") {
      if (i + 2 != words.size()) throw HostError("\"for\" takes SECONDS and ends the command");
      request.seconds = Seconds(words[i + 1], 24 * 3600, "SECONDS");
      break;
    }
    const std::uint8_t universe = UniverseWord(words[i]);
    if (std::find(request.universes.begin(), request.universes.end(), universe) ==
        request.universes.end()) {
      request.universes.push_back(universe);
    }
  }
  return request;
}

void StartMonitor(Commands& commands, const MonitorRequest& request) {
  ConsoleHost& host = commands.session().host();
  const std::vector<std::uint8_t> universes =
      request.universes.empty() ? UniversesWithCards(commands) : request.universes;
  if (universes.empty()) {
    throw HostError("no universe has a card (FindCards or Autoinit finds them)");
  }
  const double now = host.Clock();
  std::optional<double> until;
  // until is an absolute time on the host clock.
  if (request.seconds) until = now + *request.seconds;
  std::unique_ptr<Activity> activity;
  if (host.terminal().screenCapable() && !commands.json()) {
    activity = std::make_unique<ScreenMonitor>(commands, request.input, universes, until);
  } else {
    activity =
        std::make_unique<StreamMonitor>(commands, request.input, universes, until, commands.json());
  }
  // The first picture now: a universe without a card fails the command itself.
  const std::optional<double> next = activity->Step(now);
  // When the first step already ends, for example at zero seconds, the activity is destroyed
  // unstarted, and a ScreenMonitor leaves the screen then.
  if (next) host.activities().Start(std::move(activity), *next);
}

}  // namespace dmxhost
