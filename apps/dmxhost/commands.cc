/*
 * Parses and runs the host's command lines. Run skips blank and comment lines and hands the line
 * to Attempt. Attempt turns any failure into one line on standard error and repaints the host in
 * every case. Execute looks the first word up in the command tables, checks the word count and
 * calls the command's run function. Any other word goes to CallMember, which calls a member of the
 * control by name on the current instance or on a named one. The core command table, the argument
 * helpers and the record of levels sent through Send are kept here as well.
 */
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "card_view.h"
#include "dispatch.h"
#include "host_error.h"
#include "json_output.h"
#include "level_grid.h"
#include "member_help_en.h"
#include "monitor.h"
#include "refresh_view.h"
#include "slot_list.h"
#include "stop_signals.h"
#include "universe_view.h"

namespace dmxhost {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int WholeNumber(const std::string& word, int low, int high, std::string_view what) {
  char* end = nullptr;
  // strtol accepts leading blanks and a sign; the end check rejects trailing text, so "12x" fails.
  // Out-of-range input clamps to the long limits and then fails the range check.
  const long v = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || v < low || v > high) {
    throw HostError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high) + ", not \"" + word + "\"");
  }
  return static_cast<int>(v);
}

double Seconds(const std::string& word, double high, std::string_view what) {
  char* end = nullptr;
  const double seconds = std::strtod(word.c_str(), &end);
  // isfinite rejects the "inf" and "nan" that strtod accepts; the limit is printed as a whole
  // number, so 3600 reads "3600".
  if (word.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > high) {
    throw HostError(std::string(what) + " must be a number from 0 to " +
                    std::to_string(static_cast<long>(high)) + ", not \"" + word + "\"");
  }
  return seconds;
}

std::uint8_t UniverseWord(const std::string& word) {
  // A universe is read as a control argument and then made a byte by the library, so the same
  // forms the control accepts work here.
  return kepdmx::PropertyToByte(ParseArgument(word));
}

namespace {

// A summary's further lines, indented as its first.
std::string Indented(std::string_view text) {
  // Two blanks go at the start and after each '\n', so every line of a summary sits under the
  // first.
  std::string out = "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out + "\n";
}

void HelpCommand(Commands& commands, const Words& words) {
  // A second word is tried first as a host command and then as a control member, so a command name
  // hides a member with the same name.
  if (words.size() == 1) {
    commands.Out(Commands::Help());
    return;
  }
  if (const CommandSpec* command = FindCommand(words[1])) {
    commands.Out("usage: " + std::string(command->usage) + "\n" + Indented(command->summary));
    return;
  }
  const auto member = FindMember(words[1]);
  if (!member) {
    std::string names;
    // An unknown name is answered with every command and member name, so the user can see what is
    // valid.
    for (const CommandSpec* c : AllCommands())
      names += (names.empty() ? "" : " ") + std::string(c->name);
    names += "; members:";
    for (const auto& m : kepdmx::kDmxMembers) names += " " + std::string(m.name);
    throw HostError("help: no command or member \"" + words[1] + "\"; commands: " + names);
  }
  std::string text = Signature(*member) + "\n";
  // The English line is added only when the member has help text of its own.
  if (!member->helpText.empty()) {
    // The control's own text as it is, the English on a line of its own.
    text += "  " + std::string(member->helpText) + "\n";
    text += "  (en) " + std::string(EnglishMemberHelp(member->name)) + "\n";
  }
  commands.Out(text);
}

void QuitCommand(Commands& commands, const Words&) {
  commands.RequestQuit();
}

void NewCommand(Commands& commands, const Words& words) {
  commands.session().New(words[1]);
}

void LoadCommand(Commands& commands, const Words& words) {
  commands.session().Load(words[1],
                          words.size() == 3 ? std::optional<std::string>(words[2]) : std::nullopt);
}

void SaveCommand(Commands& commands, const Words& words) {
  Session& session = commands.session();
  session.Save(words.size() == 2 ? std::optional<std::string>(words[1]) : std::nullopt);
  // The path printed is the form path read after Save, so it shows the file Save actually used.
  commands.Out("saved " + session.formPath() + "\n");
}

void TerminateCommand(Commands& commands, const Words& words) {
  Session& session = commands.session();
  session.Terminate(words.size() == 2 ? words[1] : session.Current().name);
}

void UseCommand(Commands& commands, const Words& words) {
  commands.session().Use(words[1]);
}

void ListCommand(Commands& commands, const Words&) {
  Session& session = commands.session();
  if (commands.json()) {
    commands.Out(InstancesJson(session));
    return;
  }
  const auto& all = session.instances();
  if (all.empty()) {
    commands.Out("no instances\n");
    return;
  }
  const bool design = session.host().options().designMode;
  Instance* current = nullptr;
  // When there is no current instance, its HostError is swallowed and no line gets the star.
  try {
    current = &session.Current();
  } catch (const HostError&) {
  }
  std::string out;
  for (const auto& i : all) {
    InstanceSite& site = *i->site;
    // Width and height are cut to whole twips for the listing.
    out += (i.get() == current ? "* " : "  ") + i->name + "  " +
           (design ? "design mode" : "run mode") + ", " +
           (site.Enabled().IsNonZero() ? "enabled" : "disabled") + ", face " + site.Face() + ", " +
           std::to_string(static_cast<int>(site.Width())) + " x " +
           std::to_string(static_cast<int>(site.Height())) + " twips" +
           (site.modified ? ", changed since saved" : "") + "\n";
  }
  if (!session.formPath().empty()) out += "form file: " + session.formPath() + "\n";
  commands.Out(out);
}

void LevelsCommand(Commands& commands, const Words& words) {
  // --follow must be the first argument; the words from the third on go to the monitor's parser.
  if (words.size() > 1 && Lower(words[1]) == "--follow") {
    StartMonitor(commands, ParseMonitorWords(words, 2));
    return;
  }
  bool input = false;
  std::size_t i = 1;
  // The direction word is optional and defaults to out.
  if (i < words.size() && (Lower(words[i]) == "in" || Lower(words[i]) == "out")) {
    input = Lower(words[i]) == "in";
    ++i;
  }
  // After the optional direction, at most one word is left, the universe; without it universe 0 is
  // used.
  if (words.size() > i + 1) throw HostError("usage: levels [out|in] [UNIVERSE]");
  const std::uint8_t universe = i < words.size() ? UniverseWord(words[i]) : 0;
  const UniverseSample sample = SampleUniverse(commands, universe, input);
  if (commands.json()) {
    commands.Out(LevelsJson(sample, commands.session().Current().name));
  } else if (!input && !sample.frame.transmitted) {
    commands.Out(LevelsTitle(sample) + "\n");
  } else {
    commands.Out(LevelsTitle(sample) + "\n" + FormatLevelGrid(sample.levels));
  }
}

void InputCommand(Commands& commands, const Words& words) {
  const auto [address, cardUniverse] = commands.CardUniverse(UniverseWord(words[1]));
  const int first = ParseSlot(words[2]);
  // The levels must end by slot 512: words.size() - 3 is the number of levels, so slot 510 takes
  // three levels (510 + 3 = 513), and a fourth level fails.
  if (first + static_cast<int>(words.size()) - 3 > kSlots + 1) {
    throw HostError("the levels run past slot 512");
  }
  for (std::size_t k = 3; k < words.size(); ++k) {
    const std::uint8_t level = kepdmx::PropertyToByte(ParseArgument(words[k]));
    // Slot 1 is channel 0, so each level goes to its slot minus one.
    const int channel = first - 1 + static_cast<int>(k - 3);
    // Levels are set one at a time, so a failure partway leaves the earlier ones set.
    if (!commands.driver().SetInput(address, cardUniverse, channel, level)) {
      throw HostError("the card at " + std::to_string(address) + " has no universe " +
                      std::to_string(cardUniverse));
    }
  }
}

void FramesCommand(Commands& commands, const Words&) {
  if (commands.json()) {
    commands.Out(FramesJson(commands.driver(), commands.session().runtime().tickStatistics()));
    return;
  }
  commands.Out(FormatFrames(commands.driver()) +
               FormatTickStatistics(commands.session().runtime().tickStatistics()));
}

void CardCommand(Commands& commands, const Words& words) {
  DriverInspection& driver = commands.driver();
  const int cards = driver.CardCount();
  if (cards == 0) throw HostError("the driver library has no cards");
  // Cards are numbered from 0, so the highest index is one less than the card count.
  const int index = WholeNumber(words[1], 0, cards - 1, "CARD");
  commands.Out(commands.json() ? CardJson(driver, index) : FormatCard(driver, index));
}

void OkCommand(Commands& commands, const Words&) {
  commands.session().host().windows().ClickOk();
}

void CloseCommand(Commands& commands, const Words&) {
  commands.session().host().windows().CloseBox();
}

void WaitCommand(Commands& commands, const Words& words) {
  // Sleeps to the end, woken only by events: typed lines (which run, and may
  // quit), signals (a stop signal ends the wait) and the activities' steps.
  ConsoleHost& host = commands.session().host();
  if (Lower(words[1]) == "jobs") {
    // running is a reference to the live list, so each check sees activities that were started or
    // ended during the wait.
    const auto& running = host.activities().running();
    const auto ending = [&running] {
      return std::any_of(running.begin(), running.end(),
                         [](const auto& e) { return !e.activity->Endless(); });
    };
    while (ending() && !commands.quitRequested() && StopSignal() == 0) {
      // The hour is only an upper bound; the wait ends sooner when an event arrives, and the loop
      // checks its conditions again.
      host.DoEventsUntil(host.Clock() + 3600);
    }
    return;
  }
  const double seconds = Seconds(words[1], 3600, "SECONDS");
  const double until = host.Clock() + seconds;
  // DoEventsUntil may return before until, so the clock is checked again on each pass.
  while (host.Clock() < until && !commands.quitRequested() && StopSignal() == 0) {
    host.DoEventsUntil(until);
  }
}

void EchoCommand(Commands& commands, const Words& words) {
  std::string text;
  // The words are joined with single blanks, so the spacing and commas of the typed line are not
  // kept.
  for (std::size_t i = 1; i < words.size(); ++i) text += (i > 1 ? " " : "") + words[i];
  commands.Out(text + "\n");
}

// minWords and maxWords count the command's own name, so load takes "load FILE" or "load FILE
// NAME"; the entries are listed here in the order help shows them.
constexpr CommandSpec kCoreCommands[] = {
    {"new", "new NAME", "create an instance with the control's defaults", 2, 2, NewCommand},
    {"load", "load FILE [NAME]", "load the instances stored in a form file (or only NAME)", 2, 3,
     LoadCommand, ArgumentKind::kFile},
    {"save", "save [FILE]", "store every instance in the form file", 1, 2, SaveCommand,
     ArgumentKind::kFile},
    {"terminate", "terminate [NAME]", "end an instance (the current one without NAME)", 1, 2,
     TerminateCommand, ArgumentKind::kInstance},
    {"use", "use NAME", "make NAME the current instance", 2, 2, UseCommand,
     ArgumentKind::kInstance},
    {"list", "list", "the instances with their state and faces", 1, 1, ListCommand},
    {"levels", "levels [out|in] [UNIVERSE]",
     "a universe's 512 levels as a grid of slots 1..512 (slot 1\n"
     "is channel 0): out, the last frame its card transmitted;\n"
     "in, what Receive returns; levels --follow: as monitor",
     1, kAnyWords, LevelsCommand},
    {"input", "input UNIVERSE SLOT LEVEL...",
     "levels on its input line, from SLOT on (1..512;\n"
     "slot 1 is the control's channel 0)",
     4, kAnyWords, InputCommand},
    {"frames", "frames",
     "the frames the virtual cards transmit, the\n"
     "refresh's counters: ticks, errors, cycles left out,\n"
     "and the E1.31 sources on the network (discovery)",
     1, 1, FramesCommand},
    {"card", "card CARD",
     "a card as frames numbers them (0, 1, ...); for an\n"
     "emulated card its core: PC, machine cycles since its\n"
     "reset, registers, and each universe's last frame\n"
     "timing as its line carried it",
     2, 2, CardCommand},
    {"ok", "ok", "press OK in the window shown last", 1, 1, OkCommand},
    {"close", "close", "press the close box of the window shown last", 1, 1, CloseCommand},
    {"wait", "wait SECONDS|jobs",
     "let time pass while handling events; jobs: until\n"
     "every job has ended but those that run until\n"
     "stopped (record without for, play --loop)",
     2, 2, WaitCommand},
    {"echo", "echo TEXT", "print TEXT", 1, kAnyWords, EchoCommand},
    {"help", "help [NAME]", "this list, or what a command or a member does", 1, 2, HelpCommand,
     ArgumentKind::kName},
    {"quit", "quit", "end dmxhost (also: exit)", 1, 1, QuitCommand},
};

}  // namespace

std::span<const CommandSpec> CoreCommands() {
  return kCoreCommands;
}

// Example: Send(0, 5) gives Send, 0, 5; "Level = 3" gives Level, =, 3; a quoted "a b" stays one
// word. A quote marks a word as started, so "" yields an empty word, and ab"c d" yields "abc d".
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
  // A quote left open at the end of the line fails the whole line.
  if (quoted) throw HostError("a quote is not closed");
  finish();
  return words;
}

std::string Commands::Help() {
  std::string help =
      "Commands (words are separated by blanks or commas; member names in any case):\n"
      "  [NAME.]Method [ARG...]      call a method of the current instance (or of NAME)\n"
      "                              and print its result; optional arguments may be left out\n"
      "  [NAME.]Property             print a property\n"
      "  [NAME.]Property = VALUE     set a property (True/False, numbers)\n";
  help += FormatCommandHelp();
  help += ShowCommandNotes();
  help += "Members:";
  for (const auto& m : kepdmx::kDmxMembers) help += " " + std::string(m.name);
  return help + "\n";
}

void Commands::Out(const std::string& text) {
  session_.host().terminal().Out(text);
}

bool Commands::Run(std::string_view line, std::string_view where) {
  const auto first = line.find_first_not_of(" \t\r");
  // Blank lines and lines whose first non-blank character is # succeed without doing anything.
  if (first == std::string_view::npos || line[first] == '#') return true;
  std::string command;  // read when a failure is reported, so set before Execute
  return Attempt(
      [&] {
        const auto words = SplitCommand(line);
        // The first word is stored before Execute runs, so an error it throws is reported with the
        // command's name.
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
  // Repaint runs after every attempt, whether it failed or not, before any error is printed.
  session_.host().Repaint();
  if (failure.empty()) return true;
  const std::string lead = where.empty() ? std::string() : std::string(where) + ": ";
  session_.host().terminal().Err(lead + failure + "\n");
  return false;
}

void Commands::Execute(const Words& words) {
  if (words.empty()) return;
  const CommandSpec* command = FindCommand(words[0]);
  // A word that is in no command table is treated as a call into the control.
  if (command == nullptr) {
    CallMember(words);
    return;
  }
  // Word counts are checked here, so every run function can read words[minWords - 1] without a
  // check of its own.
  if (words.size() < command->minWords || words.size() > command->maxWords) {
    throw HostError("usage: " + std::string(command->usage));
  }
  command->run(*this, words);
}

void Commands::CallMember(const Words& words) {
  std::string name = words[0];
  Instance* instance = nullptr;
  // The last dot separates the instance from the member, so in "A.B.Send" the instance name is
  // "A.B".
  if (const auto dot = name.rfind('.'); dot != std::string::npos) {
    instance = &session_.Find(name.substr(0, dot));
    name = name.substr(dot + 1);
  }
  const auto member = FindMember(name);
  if (!member) throw HostError("unknown command \"" + words[0] + "\" (help lists them)");
  // The current instance is looked up only once the member name is known to be valid.
  if (instance == nullptr) instance = &session_.Current();

  std::vector<kepdmx::PropertyValue> arguments;
  std::size_t i = 1;
  // Only a property skips a "=" after its name; any other "=" is a usage error.
  if (member->isProperty && words.size() > 1 && words[1] == "=") i = 2;
  for (; i < words.size(); ++i) {
    if (words[i] == "=") throw HostError("usage: " + Signature(*member));
    arguments.push_back(ParseArgument(words[i]));
  }
  // A property followed by one value is set, whether or not a "=" comes between them; a property
  // with no words after it is read, and any other count is a usage error.
  if (member->isProperty && words.size() > 1 && arguments.size() != 1) {
    throw HostError("usage: " + std::string(member->name) + " = VALUE");
  }
  kepdmx::PropertyValue result;
  {
    // The ActiveCall lives only for the Invoke, so it has ended before the levels are recorded and
    // the result is printed.
    ActiveCall call(*instance);
    result = Invoke(*instance->control, *member, arguments);
  }
  if (member->name == "Send" && arguments.size() >= 2) {
    // The level the control took (Send returns it), for fades and plays that
    // start from it; a channel beyond 511 it ignores.
    sentLevels_.Sent(kepdmx::PropertyToByte(arguments[0]), kepdmx::PropertyToInteger(arguments[1]),
                     kepdmx::PropertyToByte(result));
  }
  // A result that holds nothing, as from setting a property or from a method without a value,
  // prints nothing.
  if (!std::holds_alternative<std::monostate>(result)) Out(kepdmx::PropertyToText(result) + "\n");
}

std::pair<std::int16_t, int> Commands::CardUniverse(std::uint8_t universe) {
  const auto card = FindCardUniverse(session_.Current(), universe);
  if (!card) {
    // The message points to FindCards and Autoinit as the members that find the cards.
    throw HostError("universe " + std::to_string(universe) +
                    " has no card (FindCards or Autoinit finds them)");
  }
  return {card->address, card->universe};
}

}  // namespace dmxhost
