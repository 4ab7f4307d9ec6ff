// dmxhost: a terminal host for the DMX control. It places DMX instances, keeps
// their stored properties in a form file, shows what the control shows (its
// face, message boxes, beeps, the pointer, the info window) and takes commands
// typed at a prompt or read from a script.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "completion.h"
#include "config/rig_config.h"
#include "console_host.h"
#include "history.h"
#include "host_error.h"
#include "kepdmx/runtime.h"
#include "kepdmx/version.h"
#include "log.h"
#include "network_watch.h"
#include "script_reader.h"
#include "session.h"
#include "stop_signals.h"
#include "terminal.h"
#include "web_server.h"

namespace {

using dmxhost::Log;
using dmxhost::LogLevel;

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kJsonOption = 256;  // long options only
constexpr int kHttpOption = 257;

// The control's version, as --version and the greeting show it: "0.15.7".
std::string Version() {
  const auto v = kepdmx::kLibraryVersion;
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

std::string Usage() {
  return "usage: dmxhost [options] [FORM-FILE]\n"
         "\n"
         "Places DMX controls in a terminal. FORM-FILE (TOML, one [NAME] table per\n"
         "instance) is loaded as stored controls at start; without it one new instance\n"
         "DMX1 is created. Commands come from the keyboard when standard input is a\n"
         "terminal, else from standard input or the script given.\n"
         "\n"
         "options:\n"
         "  -d, --design       place the controls in design mode (default: run mode)\n"
         "  -s, --script FILE  read the commands from FILE ('-': standard input)\n"
         "  -k, --keep-going   in a script, go on after a failing command\n"
         "  -v, --verbose      print every property change the control notifies\n"
         "  -l, --log-level LEVEL\n"
         "                     log what happens besides the commands' output on\n"
         "                     standard error: error, warning (default), info, debug\n"
         "  -V, --version      print the version and end\n"
         "      --json         frames, levels, list and monitor print JSON Lines\n"
         "      --http [ADDRESS:]PORT\n"
         "                     serve the web console there (ADDRESS 127.0.0.1 when\n"
         "                     left out; port 0: any free one) and print its address;\n"
         "                     outside loopback (127.0.0.0/8, ::1) it asks for the\n"
         "                     token printed with the address\n"
         "  -h, --help         print this help and end\n"
         "\n"
         "exit status: 0 when every command succeeded, 1 when one failed in a script,\n"
         "2 for a usage error or a driver configuration that cannot be read, 128 + N\n"
         "when signal N (SIGTERM, SIGHUP, or SIGINT without a terminal) ended the run.\n"
         "KEPDMX33_CONFIG names the driver library's configuration. With network\n"
         "outputs or inputs there, dmxhost tells what happens on the network as it\n"
         "happens: destinations that refuse the frames, inputs whose source is lost,\n"
         "another source that sends with our CID. Lines typed at the prompt are kept\n"
         "in ${XDG_STATE_HOME:-$HOME/.local/state}/kepdmx/dmxhost_history.\n"
         "KEPDMX_TIMER_SPIN_US caps the refresh timer's spin before each tick, in\n"
         "microseconds (0: never spins).\n"
         "man dmxhost tells more.\n"
         "\n" +
         dmxhost::Commands::Help();
}

struct Options {
  dmxhost::HostOptions host;
  std::optional<std::string> script;
  std::optional<std::string> form;
  std::optional<dmxhost::WebListen> http;
  bool keepGoing = false;
  LogLevel logLevel = LogLevel::kWarning;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "dmxhost: " << message << "\nTry 'dmxhost --help'.\n";
  std::exit(kUsage);
}

// Parses the command line; exits for --help, --version and a usage error.
Options Parse(int argc, char** argv) {
  static const option longOptions[] = {{"design", no_argument, nullptr, 'd'},
                                       {"script", required_argument, nullptr, 's'},
                                       {"keep-going", no_argument, nullptr, 'k'},
                                       {"verbose", no_argument, nullptr, 'v'},
                                       {"log-level", required_argument, nullptr, 'l'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"json", no_argument, nullptr, kJsonOption},
                                       {"http", required_argument, nullptr, kHttpOption},
                                       {nullptr, 0, nullptr, 0}};
  Options o;
  int c = 0;
  while ((c = getopt_long(argc, argv, "ds:kvl:Vh", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'd':
        o.host.designMode = true;
        break;
      case 's':
        o.script = optarg;
        break;
      case 'k':
        o.keepGoing = true;
        break;
      case 'v':
        o.host.verbose = true;
        break;
      case 'l': {
        const auto level = dmxhost::ParseLogLevel(optarg);
        if (!level) {
          UsageError("--log-level takes error, warning, info or debug, not \"" +
                     std::string(optarg) + "\"");
        }
        o.logLevel = *level;
        break;
      }
      case 'V':
        std::cout << "dmxhost " << Version() << "\n";
        std::exit(0);
      case kJsonOption:
        o.host.json = true;
        break;
      case kHttpOption:
        try {
          o.http = dmxhost::ParseListen(optarg);
        } catch (const dmxhost::HostError& error) {
          UsageError(std::string("--http ") + optarg + ": " + error.what());
        }
        break;
      case 'h':
        std::cout << Usage();
        std::exit(0);
      default:
        std::cerr << "Try 'dmxhost --help'.\n";
        std::exit(kUsage);
    }
  }
  if (argc - optind > 1) UsageError("one FORM-FILE at most");
  if (optind < argc) o.form = argv[optind];
  return o;
}

// Logs a command line at debug level with where it came from.
void LogLine(std::string_view line, std::string_view where) {
  if (!dmxhost::LogEnabled(LogLevel::kDebug)) return;
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  Log(LogLevel::kDebug, "run (" + std::string(where) + "): " + std::string(line));
}

// Reads commands until the script's end, quit, a stop signal or, unless
// keepGoing, the first failure. Returns whether every command succeeded.
bool RunScript(dmxhost::ScriptReader& in, const std::string& name, dmxhost::Commands& commands,
               bool keepGoing) {
  bool ok = true;
  for (int n = 1; !commands.quitRequested() && dmxhost::StopSignal() == 0; ++n) {
    const std::optional<std::string> line = in.Next();
    if (!line) break;
    const std::string where = name + ":" + std::to_string(n);
    LogLine(*line, where);
    if (!commands.Run(*line, where)) {
      ok = false;
      if (!keepGoing) break;
    }
  }
  return ok;
}

// Runs the lines typed until quit, the end of input or a stop signal. Between
// lines it blocks until a key, a signal or the next step of a running activity
// (activity.h): the control's own timed waits, such as the info window's close,
// run inside the command that started them, in the host's DoEvents, and each
// command draws what it changed.
void RunInteractive(dmxhost::Terminal& terminal, dmxhost::ConsoleHost& host,
                    dmxhost::Commands& commands) {
  while (!commands.quitRequested() && !terminal.AtEnd() && dmxhost::StopSignal() == 0) {
    terminal.Poll(host.NextActivity());
    host.RunActivities();
    while (dmxhost::StopSignal() == 0) {
      const auto line = terminal.TakeLine();
      if (!line) break;
      LogLine(*line, "prompt");
      commands.Run(*line);
      if (commands.quitRequested()) break;
    }
  }
  terminal.End();
}

// The exit status after a stop signal: 128 + its number, as a shell reports a
// program that a signal ended.
int StoppedStatus() {
  return 128 + dmxhost::StopSignal();
}

// The instances' names, for Tab.
std::vector<std::string> InstanceNames(const dmxhost::Session& session) {
  std::vector<std::string> names;
  for (const auto& i : session.instances()) names.push_back(i->name);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  dmxhost::SetLogLevel(options.logLevel);
  const bool interactive = !options.script && isatty(STDIN_FILENO) == 1;
  dmxhost::InstallStopSignals(interactive);

  // The driver library reads its configuration when it loads and, when it
  // cannot, offers no cards at all; read it here first, with the same reader,
  // so that a bad one ends the run before any control exists.
  try {
    kepdmx33::LoadEnvironmentConfig();
  } catch (const kepdmx33::ConfigError& error) {
    std::cerr << "dmxhost: " << error.what() << "\n";
    return kUsage;
  }

  std::unique_ptr<dmxhost::ScriptReader> script;
  std::string scriptName = "stdin";
  if (options.script && *options.script != "-") {
    const int fd = open(options.script->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (dmxhost::StopSignal() != 0) return StoppedStatus();
      std::cerr << "dmxhost: cannot open script " << *options.script << "\n";
      return kUsage;
    }
    script = std::make_unique<dmxhost::ScriptReader>(fd, /*owned=*/true);
    scriptName = *options.script;
  } else if (!interactive) {
    script = std::make_unique<dmxhost::ScriptReader>(STDIN_FILENO, /*owned=*/false);
  }

  dmxhost::Terminal terminal(interactive);
  if (terminal.interactive()) {
    // Log lines go above the prompt, as the commands' own output does.
    dmxhost::SetLogSink([&terminal](std::string_view line) { terminal.Err(line); });
  }
  dmxhost::ConsoleHost host(terminal, options.host);
  dmxhost::Session session(host, kepdmx::DefaultRuntime());
  dmxhost::Commands commands(session);
  dmxhost::StartNetworkWatch(host);
  host.SetLineHandler([&commands](const std::string& line) {
    LogLine(line, "prompt");
    commands.Run(line);
  });

  if (terminal.interactive()) {
    terminal.Out("dmxhost with the DMX control " + Version() +
                 (options.host.designMode ? ", design mode" : ", run mode") +
                 ". Type help for the commands, quit to end.\n");
    terminal.SetCompleter([&session](std::string_view before, std::string_view word) {
      return dmxhost::CompleteCommandLine(before, word, InstanceNames(session));
    });
    terminal.OpenHistory(dmxhost::History::DefaultPath());
  }

  bool ok = true;
  if (options.form) {
    ok = commands.Attempt([&] { session.Load(*options.form); }, "load");
  } else {
    ok = commands.Attempt([&] { session.New("DMX1"); }, "new");
  }

  std::unique_ptr<dmxhost::WebConsole> web;
  if (options.http) {
    try {
      web = std::make_unique<dmxhost::WebConsole>(commands, *options.http);
    } catch (const dmxhost::HostError& error) {
      std::cerr << "dmxhost: --http: " << error.what() << "\n";
      session.TerminateAll();
      return kUsage;
    }
    terminal.Err("web console: " + web->url() + "\n");
    if (script != nullptr) {
      // Requests and the live data are served while the script waits for lines.
      script->SetIdle([&host] {
        host.RunActivities();
        if (host.RepaintDue()) host.Repaint();
        return host.NextActivity();
      });
    }
  }

  if (script != nullptr) {
    if (ok || options.keepGoing) {
      ok = RunScript(*script, scriptName, commands, options.keepGoing) && ok;
    }
    if (web) web->Stop();
    host.activities().StopAll();
    session.TerminateAll();
    if (dmxhost::StopSignal() != 0) return StoppedStatus();
    return ok ? 0 : kFailed;
  }
  RunInteractive(terminal, host, commands);
  if (web) web->Stop();
  host.activities().StopAll();
  session.TerminateAll();
  return dmxhost::StopSignal() != 0 ? StoppedStatus() : 0;
}
