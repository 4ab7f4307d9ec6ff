#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "dispatch.h"
#include "host_error.h"
#include "level_grid.h"
#include "refresh_view.h"
#include "stop_signals.h"

namespace dmxhost {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A whole number within [low, high], for the host's own arguments.
int WholeNumber(const std::string& word, int low, int high, std::string_view what) {
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || v < low || v > high) {
    throw HostError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high) + ", not \"" + word + "\"");
  }
  return static_cast<int>(v);
}

std::uint8_t UniverseWord(const std::string& word) {
  return kepdmx::PropertyToByte(ParseArgument(word));
}

constexpr const char* kHelp =
    "Commands (words are separated by blanks or commas; member names in any case):\n"
    "  [NAME.]Method [ARG...]      call a method of the current instance (or of NAME)\n"
    "                              and print its result; optional arguments may be left out\n"
    "  [NAME.]Property             print a property\n"
    "  [NAME.]Property = VALUE     set a property (True/False, numbers)\n"
    "  new NAME                    create an instance with the control's defaults\n"
    "  load FILE [NAME]            load the instances stored in a form file (or only NAME)\n"
    "  save [FILE]                 store every instance in the form file\n"
    "  terminate [NAME]            end an instance (the current one without NAME)\n"
    "  use NAME                    make NAME the current instance\n"
    "  list                        the instances with their state and faces\n"
    "  levels [out|in] [UNIVERSE]  a universe's 512 levels as a grid: out, the last frame\n"
    "                              its card transmitted; in, what Receive returns\n"
    "  input UNIVERSE CHANNEL LEVEL...  levels on a universe's input line, from CHANNEL on\n"
    "  frames                      the frames the virtual cards transmit, and the\n"
    "                              refresh's counters: ticks, errors, cycles left out\n"
    "  ok                          press OK in the window shown last\n"
    "  close                       press the close box of the window shown last\n"
    "  wait SECONDS                let time pass while handling events\n"
    "  echo TEXT                   print TEXT\n"
    "  help [MEMBER]               this list, or a member's arguments\n"
    "  quit                        end dmxhost\n";

}  // namespace

std::vector<std::string> SplitCommand(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  auto finish = [&] {
    if (inWord) words.push_back(std::move(word));
    word.clear();
    inWord = false;
  };
  for (char c : line) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      finish();
    } else if (c == '=' || c == '(' || c == ')') {
      finish();
      if (c == '=') words.emplace_back("=");
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) throw HostError("a quote is not closed");
  finish();
  return words;
}

std::string Commands::Help() {
  std::string help = kHelp;
  help += "Members:";
  for (const auto& m : kepdmx::kDmxMembers) help += " " + std::string(m.name);
  return help + "\n";
}

void Commands::Out(const std::string& text) {
  session_.host().terminal().Out(text);
}

bool Commands::Run(std::string_view line, std::string_view where) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') return true;
  std::string command;  // read when a failure is reported, so set before Execute
  return Attempt(
      [&] {
        const auto words = SplitCommand(line);
        if (!words.empty()) command = words[0];
        Execute(words);
      },
      command, where);
}

bool Commands::Attempt(const std::function<void()>& action, const std::string& context,
                       std::string_view where) {
  std::string failure;
  try {
    action();
  } catch (const kepdmx::Error& e) {
    failure = DescribeError(e, context);
  } catch (const FormFileError& e) {
    failure = e.what();
  } catch (const std::exception& e) {
    failure = std::string("error: ") + e.what();
  }
  session_.host().Repaint();
  if (failure.empty()) return true;
  const std::string lead = where.empty() ? std::string() : std::string(where) + ": ";
  session_.host().terminal().Err(lead + failure + "\n");
  return false;
}

void Commands::Execute(const std::vector<std::string>& words) {
  if (words.empty()) return;
  const std::string command = Lower(words[0]);
  const std::size_t n = words.size();
  auto expect = [&](std::size_t low, std::size_t high, const char* usage) {
    if (n < low || n > high) throw HostError(std::string("usage: ") + usage);
  };
  if (command == "help") {
    expect(1, 2, "help [MEMBER]");
    if (n == 1) {
      Out(Help());
    } else {
      HelpFor(words[1]);
    }
  } else if (command == "quit" || command == "exit") {
    expect(1, 1, "quit");
    quit_ = true;
  } else if (command == "new") {
    expect(2, 2, "new NAME");
    session_.New(words[1]);
  } else if (command == "load") {
    expect(2, 3, "load FILE [NAME]");
    session_.Load(words[1], n == 3 ? std::optional<std::string>(words[2]) : std::nullopt);
  } else if (command == "save") {
    expect(1, 2, "save [FILE]");
    session_.Save(n == 2 ? std::optional<std::string>(words[1]) : std::nullopt);
    Out("saved " + session_.formPath() + "\n");
  } else if (command == "terminate") {
    expect(1, 2, "terminate [NAME]");
    session_.Terminate(n == 2 ? words[1] : session_.Current().name);
  } else if (command == "use") {
    expect(2, 2, "use NAME");
    session_.Use(words[1]);
  } else if (command == "list") {
    expect(1, 1, "list");
    List();
  } else if (command == "levels") {
    Levels(words);
  } else if (command == "input") {
    Input(words);
  } else if (command == "frames") {
    expect(1, 1, "frames");
    Out(FormatFrames(driver_) + FormatTickStatistics(session_.runtime().tickStatistics()));
  } else if (command == "ok") {
    expect(1, 1, "ok");
    session_.host().windows().ClickOk();
  } else if (command == "close") {
    expect(1, 1, "close");
    session_.host().windows().CloseBox();
  } else if (command == "wait") {
    Wait(words);
  } else if (command == "echo") {
    std::string text;
    for (std::size_t i = 1; i < n; ++i) text += (i > 1 ? " " : "") + words[i];
    Out(text + "\n");
  } else {
    CallMember(words);
  }
}

void Commands::CallMember(const std::vector<std::string>& words) {
  std::string name = words[0];
  Instance* instance = nullptr;
  if (const auto dot = name.rfind('.'); dot != std::string::npos) {
    instance = &session_.Find(name.substr(0, dot));
    name = name.substr(dot + 1);
  }
  const auto member = FindMember(name);
  if (!member) throw HostError("unknown command \"" + words[0] + "\" (help lists them)");
  if (instance == nullptr) instance = &session_.Current();

  std::vector<kepdmx::PropertyValue> arguments;
  std::size_t i = 1;
  if (member->isProperty && words.size() > 1 && words[1] == "=") i = 2;
  for (; i < words.size(); ++i) {
    if (words[i] == "=") throw HostError("usage: " + Signature(*member));
    arguments.push_back(ParseArgument(words[i]));
  }
  if (member->isProperty && words.size() > 1 && arguments.size() != 1) {
    throw HostError("usage: " + std::string(member->name) + " = VALUE");
  }
  kepdmx::PropertyValue result;
  {
    ActiveCall call(*instance);
    result = Invoke(*instance->control, *member, arguments);
  }
  if (!std::holds_alternative<std::monostate>(result)) Out(kepdmx::PropertyToText(result) + "\n");
}

std::pair<std::int16_t, int> Commands::CardUniverse(std::uint8_t universe) {
  Instance& instance = session_.Current();
  ActiveCall call(instance);
  kepdmx::DMX& dmx = *instance.control;
  const std::int16_t address = dmx.DeviceAdr(universe);
  if (address == 0) {
    throw HostError("universe " + std::to_string(universe) +
                    " has no card (FindCards or Autoinit finds them)");
  }
  // The second universe of a dual card carries the address of the one before it.
  const bool second =
      universe > 0 && dmx.DeviceAdr(static_cast<std::uint8_t>(universe - 1)) == address;
  return {address, second ? 1 : 0};
}

void Commands::Levels(const std::vector<std::string>& words) {
  bool input = false;
  std::size_t i = 1;
  if (i < words.size() && (Lower(words[i]) == "in" || Lower(words[i]) == "out")) {
    input = Lower(words[i]) == "in";
    ++i;
  }
  if (words.size() > i + 1) throw HostError("usage: levels [out|in] [UNIVERSE]");
  const std::uint8_t universe = i < words.size() ? UniverseWord(words[i]) : 0;
  std::array<std::uint8_t, 512> levels{};
  std::string title = "universe " + std::to_string(universe);
  if (input) {
    Instance& instance = session_.Current();
    ActiveCall call(instance);
    for (std::int16_t c = 0; c < 512; ++c) {
      levels[static_cast<std::size_t>(c)] = instance.control->Receive(universe, c);
    }
    title += " input, as Receive returns it";
  } else {
    const auto [address, cardUniverse] = CardUniverse(universe);
    const FrameView frame = driver_.Frame(address, cardUniverse);
    title += " output: card at " + std::to_string(address) + ", its universe " +
             std::to_string(cardUniverse);
    if (!frame.transmitted) {
      Out(title + ": no frame transmitted yet\n");
      return;
    }
    levels = frame.slots;
    title += ", frame " + std::to_string(frame.count) + ", start code " +
             std::to_string(frame.startCode) + ", " + std::to_string(frame.slotCount) + " slots";
  }
  Out(title + "\n" + FormatLevelGrid(levels));
}

void Commands::Input(const std::vector<std::string>& words) {
  if (words.size() < 4) throw HostError("usage: input UNIVERSE CHANNEL LEVEL...");
  const auto [address, cardUniverse] = CardUniverse(UniverseWord(words[1]));
  const int first = WholeNumber(words[2], 0, 511, "CHANNEL");
  if (first + static_cast<int>(words.size()) - 3 > 512) {
    throw HostError("the levels run past channel 511");
  }
  for (std::size_t k = 3; k < words.size(); ++k) {
    const std::uint8_t level = kepdmx::PropertyToByte(ParseArgument(words[k]));
    const int channel = first + static_cast<int>(k - 3);
    if (!driver_.SetInput(address, cardUniverse, channel, level)) {
      throw HostError("the card at " + std::to_string(address) + " has no universe " +
                      std::to_string(cardUniverse));
    }
  }
}

void Commands::List() {
  const auto& all = session_.instances();
  if (all.empty()) {
    Out("no instances\n");
    return;
  }
  const bool design = session_.host().options().designMode;
  Instance* current = nullptr;
  try {
    current = &session_.Current();
  } catch (const HostError&) {
  }
  std::string out;
  for (const auto& i : all) {
    InstanceSite& site = *i->site;
    out += (i.get() == current ? "* " : "  ") + i->name + "  " +
           (design ? "design mode" : "run mode") + ", " +
           (site.Enabled().IsNonZero() ? "enabled" : "disabled") + ", face " + site.Face() + ", " +
           std::to_string(static_cast<int>(site.Width())) + " x " +
           std::to_string(static_cast<int>(site.Height())) + " twips" +
           (site.modified ? ", changed since saved" : "") + "\n";
  }
  if (!session_.formPath().empty()) out += "form file: " + session_.formPath() + "\n";
  Out(out);
}

void Commands::Wait(const std::vector<std::string>& words) {
  if (words.size() != 2) throw HostError("usage: wait SECONDS");
  char* end = nullptr;
  const double seconds = std::strtod(words[1].c_str(), &end);
  if (words[1].empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 3600) {
    throw HostError("SECONDS must be a number from 0 to 3600, not \"" + words[1] + "\"");
  }
  // Sleeps to the end, woken only by events: typed lines (which run, and may
  // quit) and signals (a stop signal ends the wait).
  ConsoleHost& host = session_.host();
  const double until = host.Clock() + seconds;
  while (host.Clock() < until && !quit_ && StopSignal() == 0) host.DoEventsUntil(until);
}

void Commands::HelpFor(std::string_view topic) {
  const auto member = FindMember(topic);
  if (!member) {
    Out(Help());
    return;
  }
  std::string text = Signature(*member) + "\n";
  if (!member->helpText.empty()) text += "  " + std::string(member->helpText) + "\n";
  Out(text);
}

}  // namespace dmxhost
