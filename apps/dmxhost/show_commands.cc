// The show commands: set and fade levels of many slots at once, the jobs that
// run over time (jobs, stop), and recording and playing back what the cards
// transmit (record, play). Slots are numbered 1..512 (slot_list.h).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "command_table.h"
#include "commands.h"
#include "fade.h"
#include "host_error.h"
#include "level_output.h"
#include "log.h"
#include "playback.h"
#include "recording.h"
#include "recording_file.h"
#include "slot_list.h"

namespace dmxhost {
namespace {

// Starts an activity due at once and says its number.
void StartJob(Commands& commands, std::unique_ptr<Activity> activity) {
  // Describe is read before the activity is moved away; the job is due at the host's current
  // clock, and Start's number is what jobs and stop use.
  const std::string what = activity->Describe();
  ConsoleHost& host = commands.session().host();
  const int id = host.activities().Start(std::move(activity), host.Clock());
  commands.Out("[" + std::to_string(id) + "] " + what + "\n");
  Log(LogLevel::kInfo, "job " + std::to_string(id) + " started: " + what);
}

// Words joined by single spaces: {"1-10@255", "20@50%"} gives "1-10@255 20@50%".
std::string Joined(std::span<const std::string> words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Sends the targets through the current instance at once, then commits.
void SetNow(Commands& commands, std::uint8_t universe, const SlotTargets& targets) {
  Instance& instance = commands.session().Current();
  {
    // One ActiveCall covers every send, so the instance counts as busy for the whole set; slots
    // without a target stay untouched.
    ActiveCall call(instance);
    for (int c = 0; c < kSlots; ++c) {
      const auto& level = targets[static_cast<std::size_t>(c)];
      if (level) SendLevel(instance, commands.sentLevels(), universe, c, *level, false);
    }
  }
  // Committed once, after all slots are sent and the call has ended.
  CommitFrame(commands.session());
}

void SetCommand(Commands& commands, const Words& words) {
  const std::uint8_t universe = UniverseWord(words[1]);
  // All words after the universe are parsed together into one target per slot.
  SetNow(commands, universe, ParseSlotLevels(std::span(words).subspan(2)));
}

void FadeCommand(Commands& commands, const Words& words) {
  const std::size_t n = words.size();
  // The last two words are the keyword and the time, so the slot lists lie between: "fade 0
  // 1-10@255 20@50% in 3" has n = 6 and subspan(2, 2).
  const std::string keyword = Lower(words[n - 2]);
  if (keyword != "in" && keyword != "over") {
    throw HostError("usage: fade UNIVERSE SLOTS@LEVEL[,...] in SECONDS");
  }
  const double seconds = Seconds(words[n - 1], 3600, "SECONDS");
  const std::uint8_t universe = UniverseWord(words[1]);
  const SlotTargets targets = ParseSlotLevels(std::span(words).subspan(2, n - 4));
  Instance& instance = commands.session().Current();
  CheckUniverse(instance, universe);
  // A zero time sets at once and starts no job.
  if (seconds == 0) {
    SetNow(commands, universe, targets);
    return;
  }
  Fade::Plan plan;
  plan.instance = instance.name;
  plan.universe = universe;
  SentLevels& sent = commands.sentLevels();
  for (int c = 0; c < kSlots; ++c) {
    const auto& level = targets[static_cast<std::size_t>(c)];
    // Each slot fades from the level last noted as sent for it, 0 if never sent.
    if (level) plan.slots.push_back(Fade::Slot{c, sent.Level(universe, c), *level});
  }
  plan.start = commands.session().host().Clock();
  plan.seconds = seconds;
  // One step per frame time of the instance.
  plan.step = FrameSeconds(instance);
  // The description repeats the command's own words: "fade 0 1-10@255 over 2" gives "0 1-10@255
  // over 2 s".
  plan.what = std::to_string(universe) + " " + Joined(std::span(words).subspan(2, n - 4)) + " " +
              keyword + " " + words[n - 1] + " s";
  StartJob(commands, std::make_unique<Fade>(commands.session(), sent, std::move(plan)));
}

void JobsCommand(Commands& commands, const Words&) {
  const auto& running = commands.session().host().activities().running();
  if (running.empty()) {
    commands.Out("no jobs\n");
    return;
  }
  std::string out;
  for (const auto& e : running) {
    const std::string progress = e.activity->Progress();
    out += "[" + std::to_string(e.id) + "] " + e.activity->Describe() +
           (progress.empty() ? "" : "  (" + progress + ")") + "\n";
  }
  commands.Out(out);
}

void StopCommand(Commands& commands, const Words& words) {
  Activities& activities = commands.session().host().activities();
  std::vector<int> ids;
  // No argument and "all" (any case) both stop every running job; with none running it only says
  // so.
  if (words.size() == 1 || Lower(words[1]) == "all") {
    for (const auto& e : activities.running()) ids.push_back(e.id);
    if (ids.empty()) commands.Out("no jobs\n");
  } else {
    // An unknown number fails before anything is stopped.
    const int id = WholeNumber(words[1], 1, std::numeric_limits<int>::max(), "N");
    const auto& running = activities.running();
    if (std::none_of(running.begin(), running.end(), [id](const auto& e) { return e.id == id; })) {
      throw HostError("no job " + words[1] + " (jobs lists them)");
    }
    ids.push_back(id);
  }
  // Ids are gathered first and each is looked up again here, since Stop can change the running
  // list.
  for (const int id : ids) {
    const auto& running = activities.running();
    const auto it =
        std::find_if(running.begin(), running.end(), [id](const auto& e) { return e.id == id; });
    if (it == running.end()) continue;  // ended as another one stopped
    const std::string what = it->activity->Describe();
    commands.Out("[" + std::to_string(id) + "] stopped: " + what + "\n");
    Log(LogLevel::kInfo, "job " + std::to_string(id) + " stopped: " + what);
    activities.Stop(id);  // a recording says what it holds as it ends
  }
}

// The universes of the current instance that have a card.
std::vector<std::uint8_t> UniversesWithCards(Commands& commands) {
  Instance& instance = commands.session().Current();
  // The call stays marked active across all 16 DeviceAdr queries.
  ActiveCall call(instance);
  std::vector<std::uint8_t> universes;
  for (int u = 0; u < kControlUniverses; ++u) {
    // A nonzero device address counts as a card on that universe.
    if (instance.control->DeviceAdr(static_cast<std::uint8_t>(u)) != 0) {
      universes.push_back(static_cast<std::uint8_t>(u));
    }
  }
  if (universes.empty()) {
    throw HostError("no universe has a card (FindCards or Autoinit finds them)");
  }
  return universes;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's tm rather than a shared one; the ISO 8601 text is 20 characters,
  // well within the 32-byte buffer.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void RecordCommand(Commands& commands, const Words& words) {
  const std::string& path = words[1];
  std::size_t i = 2;
  bool input = false;
  // The optional mode word comes right after FILE; out is the default.
  if (i < words.size() && (Lower(words[i]) == "in" || Lower(words[i]) == "out")) {
    input = Lower(words[i]) == "in";
    ++i;
  }
  std::optional<double> seconds;
  std::size_t end = words.size();
  // "for SECONDS" counts only as the last two words after FILE and the mode: in "record f in 0 2
  // for 5" the universes are 0 and 2, recorded for 5 s.
  if (end >= i + 2 && Lower(words[end - 2]) == "for") {
    seconds = Seconds(words[end - 1], 24 * 3600, "SECONDS");
    if (*seconds == 0) throw HostError("SECONDS must be above 0");
    end -= 2;
  }
  std::vector<std::uint8_t> universes;
  for (; i < end; ++i) {
    const std::uint8_t u = UniverseWord(words[i]);
    // A universe named twice is recorded once, in the order first named.
    if (std::find(universes.begin(), universes.end(), u) == universes.end()) universes.push_back(u);
  }
  // Naming none records every universe of the current instance that has a card, and fails when
  // none has.
  if (universes.empty()) universes = UniversesWithCards(commands);

  Session& session = commands.session();
  Instance& instance = session.Current();
  Recorder::Plan plan;
  plan.input = input;
  plan.instance = instance.name;
  for (const std::uint8_t u : universes) {
    Recorder::Universe entry;
    entry.universe = u;
    if (input) {
      CheckUniverse(instance, u);
      ActiveCall call(instance);
      instance.control->Receive(u, 0);  // the first call turns receiving on
    } else {
      const auto [address, cardUniverse] = commands.CardUniverse(u);
      entry.address = address;
      entry.cardUniverse = cardUniverse;
      // Output is read from the driver by card address and card universe; after notes the latest
      // frame the driver reported before the recording began.
      entry.after = commands.driver().FramesSince(address, cardUniverse, 0, 0).latest;
    }
    plan.universes.push_back(entry);
  }
  plan.step = FrameSeconds(instance);
  plan.seconds = seconds;
  std::string about = std::string(input ? "input" : "output") +
                      (universes.size() == 1 ? " of universe" : " of universes");
  for (const std::uint8_t u : universes) about += " " + std::to_string(u);
  about += input ? ", as Receive returns it" : ", as the cards transmit it";
  about += ", from " + UtcNow();
  // The file is created, or HostError thrown, before the start times are taken and the job starts,
  // so a path that cannot be made starts no job.
  auto writer = std::make_unique<RecordingWriter>(path, about);
  plan.start = session.host().Clock();
  plan.startTime = std::chrono::steady_clock::now();
  StartJob(commands, std::make_unique<Recorder>(session, commands.driver(), std::move(writer),
                                                std::move(plan)));
}

void PlayCommand(Commands& commands, const Words& words) {
  bool loop = false;
  // A third word can only be --loop or loop, in any case; anything else is a usage error.
  if (words.size() == 3) {
    if (Lower(words[2]) != "--loop" && Lower(words[2]) != "loop") {
      throw HostError("usage: play FILE [--loop]");
    }
    loop = true;
  }
  const std::string& path = words[1];
  // ReadRecording checks the whole file before anything plays; a file of only the header and
  // comments is refused next.
  std::vector<RecordedFrame> frames = ReadRecording(path);
  if (frames.empty()) throw HostError(path + " holds no frames");
  Session& session = commands.session();
  Instance& instance = session.Current();
  std::set<int> universes;
  // Each universe the file uses is checked once, and all must have a card before the job starts,
  // so playback never begins partly.
  for (const RecordedFrame& f : frames) universes.insert(f.universe);
  {
    ActiveCall call(instance);
    for (const int u : universes) {
      if (instance.control->DeviceAdr(static_cast<std::uint8_t>(u)) == 0) {
        throw HostError(path + ": universe " + std::to_string(u) +
                        " has no card (FindCards or Autoinit finds them)");
      }
    }
  }
  Playback::Plan plan;
  plan.instance = instance.name;
  plan.path = path;
  plan.frames = std::move(frames);
  plan.loop = loop;
  plan.frameSeconds = FrameSeconds(instance);
  plan.start = session.host().Clock();
  StartJob(commands, std::make_unique<Playback>(session, commands.sentLevels(), std::move(plan)));
}

// In each entry the two numbers bound the word count, the command's name included: fade needs at
// least five (fade UNIVERSE SLOTS in SECONDS), play two or three.
constexpr CommandSpec kShowCommands[] = {
    {"set", "set UNIVERSE SLOTS@LEVEL[,...]",
     "set slots at once (set 0 1-10@255,20@50%): SLOTS\n"
     "is a slot 1..512, A-B or *; LEVEL 0..255, NN%,\n"
     "full or off",
     3, kAnyWords, SetCommand},
    {"fade", "fade UNIVERSE SLOTS@LEVEL[,...] in SECONDS",
     "move slots from their levels to these in a\n"
     "straight line, a step per frame, as a job\n"
     "(also: over SECONDS)",
     5, kAnyWords, FadeCommand},
    {"jobs", "jobs", "the jobs running: number, what, how far", 1, 1, JobsCommand},
    {"stop", "stop [N|all]", "stop job N, or every job", 1, 2, StopCommand},
    {"record", "record FILE [out|in] [UNIVERSE...] [for SECONDS]",
     "record every frame the cards transmit on the\n"
     "universes (all with a card) into FILE, as a job\n"
     "until stopped or for SECONDS; in: what Receive\n"
     "returns, once a frame time",
     2, kAnyWords, RecordCommand, ArgumentKind::kFile},
    {"play", "play FILE [--loop]",
     "send the frames of a recording at their times,\n"
     "as a job; --loop: from the start again at its end",
     2, 3, PlayCommand, ArgumentKind::kFile},
};

}  // namespace

std::span<const CommandSpec> ShowCommands() {
  return kShowCommands;
}

std::string ShowCommandNotes() {
  // The recording format's help follows these notes.
  return "Slots: dmxhost's commands number DMX slots 1..512 (slot 1 is the control's\n"
         "channel 0); calls of the control's members (Send 0 10 255) keep its channels.\n"
         "A fade starts from the levels dmxhost has sent (by set, fade, play or Send;\n"
         "0 before) and steps once a frame time; a later set, fade, play or Send on a\n"
         "slot takes it over. Jobs run between commands and in a wait (in a script\n"
         "only in a wait: wait SECONDS or wait jobs); the end of a script and quit stop\n"
         "them.\n" +
         RecordingFormatHelp();
}

}  // namespace dmxhost
