// The signals that end dmxhost: SIGTERM, SIGHUP and SIGINT (at a terminal,
// SIGINT is Ctrl-C, which only drops the line being typed). The handlers only
// note the signal and wake the host's thread through a pipe; the host's
// thread sees it between commands, in its waits and while it waits for
// input, and ends as at the end of its input: the controls end, the driver
// library unloads when the process exits (its E1.31 streams end), and nothing
// is saved.
#pragma once

namespace dmxhost {

// Installs the handlers, once per process. interactive: SIGINT is Ctrl-C at a
// terminal and does not end the host.
void InstallStopSignals(bool interactive);

// The signal that asked the host to end, 0 while none has.
int StopSignal();

// Interactive: whether Ctrl-C was pressed since the last call.
bool TakeInterrupt();

// Readable once a signal has arrived since the last DrainSignalWake: wait on it
// beside the input (event_wait.h). -1 before InstallStopSignals.
int SignalWakeFd();
void DrainSignalWake();
// Makes the wake pipe readable, from a handler of another signal whose work
// the host's thread does (SIGWINCH): async-signal-safe.
void NotifySignalWake();

}  // namespace dmxhost
