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

#include "commands.h"
#include "config/rig_config.h"
#include "console_host.h"
#include "kepdmx/runtime.h"
#include "kepdmx/version.h"
#include "network_watch.h"
#include "script_reader.h"
#include "session.h"
#include "stop_signals.h"
#include "terminal.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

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
         "  -h, --help         print this help and end\n"
         "\n"
         "exit status: 0 when every command succeeded, 1 when one failed in a script,\n"
         "2 for a usage error or a driver configuration that cannot be read, 128 + N\n"
         "when signal N (SIGTERM, SIGHUP, or SIGINT without a terminal) ended the run.\n"
         "KEPDMX33_CONFIG names the driver library's configuration. With network\n"
         "outputs or inputs there, dmxhost tells what happens on the network as it\n"
         "happens: destinations that refuse the frames, inputs whose source is lost,\n"
         "another source that sends with our CID.\n"
         "\n" +
         dmxhost::Commands::Help();
}

struct Options {
  dmxhost::HostOptions host;
  std::optional<std::string> script;
  std::optional<std::string> form;
  bool keepGoing = false;
};

// Parses the command line; exits for --help and for a usage error.
Options Parse(int argc, char** argv) {
  static const option longOptions[] = {
      {"design", no_argument, nullptr, 'd'},     {"script", required_argument, nullptr, 's'},
      {"keep-going", no_argument, nullptr, 'k'}, {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0}};
  Options o;
  int c = 0;
  while ((c = getopt_long(argc, argv, "ds:kvh", longOptions, nullptr)) != -1) {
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
      case 'h':
        std::cout << Usage();
        std::exit(0);
      default:
        std::cerr << "Try 'dmxhost --help'.\n";
        std::exit(kUsage);
    }
  }
  if (argc - optind > 1) {
    std::cerr << "dmxhost: one FORM-FILE at most\nTry 'dmxhost --help'.\n";
    std::exit(kUsage);
  }
  if (optind < argc) o.form = argv[optind];
  return o;
}

// Reads commands until the script's end, quit, a stop signal or, unless
// keepGoing, the first failure. Returns whether every command succeeded.
bool RunScript(dmxhost::ScriptReader& in, const std::string& name, dmxhost::Commands& commands,
               bool keepGoing) {
  bool ok = true;
  for (int n = 1; !commands.quitRequested() && dmxhost::StopSignal() == 0; ++n) {
    const std::optional<std::string> line = in.Next();
    if (!line) break;
    if (!commands.Run(*line, name + ":" + std::to_string(n))) {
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
      commands.Run(*line);
      if (commands.quitRequested()) break;
    }
  }
}

// The exit status after a stop signal: 128 + its number, as a shell reports a
// program that a signal ended.
int StoppedStatus() {
  return 128 + dmxhost::StopSignal();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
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
  dmxhost::ConsoleHost host(terminal, options.host);
  dmxhost::Session session(host, kepdmx::DefaultRuntime());
  dmxhost::Commands commands(session);
  dmxhost::StartNetworkWatch(host);
  host.SetLineHandler([&commands](const std::string& line) { commands.Run(line); });

  if (terminal.interactive()) {
    const auto v = kepdmx::kLibraryVersion;
    terminal.Out("dmxhost with the DMX control " + std::to_string(v.major) + "." +
                 std::to_string(v.minor) + "." + std::to_string(v.revision) +
                 (options.host.designMode ? ", design mode" : ", run mode") +
                 ". Type help for the commands, quit to end.\n");
  }

  bool ok = true;
  if (options.form) {
    ok = commands.Attempt([&] { session.Load(*options.form); }, "load");
  } else {
    ok = commands.Attempt([&] { session.New("DMX1"); }, "new");
  }

  if (script != nullptr) {
    if (ok || options.keepGoing) {
      ok = RunScript(*script, scriptName, commands, options.keepGoing) && ok;
    }
    host.activities().StopAll();
    session.TerminateAll();
    if (dmxhost::StopSignal() != 0) return StoppedStatus();
    return ok ? 0 : kFailed;
  }
  RunInteractive(terminal, host, commands);
  host.activities().StopAll();
  session.TerminateAll();
  return dmxhost::StopSignal() != 0 ? StoppedStatus() : 0;
}
