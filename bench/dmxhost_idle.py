#!/usr/bin/python3
"""dmxhost's CPU while it idles, next to the CPU of the control's refresh ticks.

dmxhost runs on the driver library's default rig with the example form in run
mode (so it initialises every card and starts the refresh at 50 ms as it loads),
in two ways:
  terminal:  at a pseudo-terminal (this script holds its other end), idle at the
             prompt;
  stdin:     without a terminal, reading the one-line script `wait SECONDS`
             from standard input (`wait 10` with the default of 5 s measured).
Each run reads /proc/PID/task/*/schedstat (time on the CPU, times scheduled in)
and /proc/PID/task/*/stat (the scheduling policy) around two phases:
  info window:  from the info window's last picture to its close, three seconds
                in which the control waits on the host's clock and calls the
                host's DoEvents in a loop (the wait a card initialisation makes
                too);
  idle:         SECONDS, half a second after the close: at the prompt, or in the
                script's wait.

The threads, per second of wall time, in ms of CPU and in wake-ups:
  host:   the main thread (its id is the process's): commands, the event wait,
          the drawing; what dmxhost itself spends.
  timer:  the thread that runs the control's refresh tick. It has no name of its
          own, but the runtime's timer raises it to SCHED_FIFO, the only thread
          with that policy. Without the permission for it (not root, no
          CAP_SYS_NICE or RLIMIT_RTPRIO) it is not told apart; then every thread
          but the host's counts as the ticks' cost, which it is on the default
          rig: the other one is the dual card's worker, which the ticks wake.
  other:  every other thread (the virtual cards' workers).
host/ticks is the host thread's CPU over the timer thread's: at most 1 when
dmxhost idles no dearer than the control's own ticks.

usage: bench/dmxhost_idle.py [SECONDS] [--build DIR] [--case terminal|stdin]...
"""

import argparse
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCHED_FIFO = 1
FOCUSED = b"(focus)"  # the info window's last picture: its timed close begins
CLOSED = b" closed)"  # the info window has closed: (window "..." closed)
SETTLE = 0.5  # seconds between the close and the idle measurement


def sample(pid):
    """tid -> (ns on the CPU, times scheduled in, policy) of every thread."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                on_cpu, _, slices = (int(v) for v in f.read().split())
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                policy = int(f.read().rsplit(")", 1)[1].split()[38])
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended meanwhile
        threads[int(tid)] = (on_cpu, slices, policy)
    return threads


def groups_between(pid, before, after, wall):
    """Per group: (ms of CPU per s, wake-ups per s); whether the timer was told apart."""
    groups = {"host": [0, 0], "timer": [0, 0], "other": [0, 0]}
    for tid, (cpu, slices, policy) in after.items():
        cpu0, slices0, _ = before.get(tid, (0, 0, 0))
        group = "host" if tid == pid else "timer" if policy == SCHED_FIFO else "other"
        groups[group][0] += cpu - cpu0
        groups[group][1] += slices - slices0
    timer_found = any(p == SCHED_FIFO for _, _, p in after.values())
    return {g: (ns / 1e6 / wall, n / wall) for g, (ns, n) in groups.items()}, timer_found


class Child:
    """dmxhost's output as it comes, read from fd; samples of its threads."""

    def __init__(self, pid, fd):
        self.pid, self.fd, self.out = pid, fd, bytearray()

    def read_some(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:  # the terminal's other end closed
            return False
        self.out += data
        return bool(data)

    def read_until(self, marker, timeout=60):
        end = time.monotonic() + timeout
        while marker not in self.out:
            left = end - time.monotonic()
            if left <= 0 or not self.read_some(left):
                sys.exit(f"dmxhost_idle: no {marker!r} from dmxhost:\n"
                         + self.out.decode(errors="replace"))

    def sleep(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.read_some(left)

    def measure(self, seconds, until=None):
        """The groups over `seconds`, or from now until the output holds `until`."""
        before, t0 = sample(self.pid), time.monotonic()
        if until is None:
            self.sleep(seconds)
        else:
            self.read_until(until)
        after = sample(self.pid)
        return groups_between(self.pid, before, after, time.monotonic() - t0)

    def phases(self, seconds):
        """The info window's timed close (the control waits, pumping the host's
        events), then idling."""
        self.read_until(FOCUSED)
        info = self.measure(0, until=CLOSED)
        self.sleep(SETTLE)
        return {"info window": info, "idle": self.measure(seconds)}


def run_terminal(program, form, seconds):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(program, [program, form])
    child = Child(pid, fd)
    result = child.phases(seconds)
    os.write(fd, b"quit\n")
    os.waitpid(pid, 0)
    os.close(fd)
    return result


def run_stdin(program, form, seconds):
    script = f"wait {seconds + 5:g}\n".encode()
    process = subprocess.Popen([program, form], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    process.stdin.write(script)
    process.stdin.close()
    result = Child(process.pid, process.stdout.fileno()).phases(seconds)
    process.send_signal(signal.SIGTERM)  # ends the wait at once
    process.wait()
    return result


def cell(group):
    return f"{group[0]:7.3f} {group[1]:6.0f}/s"


def main():
    parser = argparse.ArgumentParser(description="dmxhost's idle CPU next to the ticks'")
    parser.add_argument("seconds", nargs="?", type=float, default=5.0)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--case", action="append", choices=["terminal", "stdin"])
    args = parser.parse_args()
    program = os.path.join(args.build, "bin", "dmxhost")
    if not os.access(program, os.X_OK):
        sys.exit(f"dmxhost_idle: no {program}: build it first (scripts/build.sh default)")
    env_config = os.environ.pop("KEPDMX33_CONFIG", None)
    if env_config:
        print(f"(KEPDMX33_CONFIG={env_config} left out: the default rig)")

    scratch = tempfile.mkdtemp(prefix="dmxhost-idle-")
    form = os.path.join(scratch, "show.toml")  # a copy: the example is never changed
    shutil.copy(os.path.join(ROOT, "apps", "dmxhost", "examples", "show.toml"), form)
    runs = {"terminal": run_terminal, "stdin": run_stdin}
    print(f"dmxhost: CPU in ms per s and wake-ups per s, during the info window's timed close and"
          f" idling {args.seconds:g} s after it")
    print(f"{'case':22} {'host':>17} {'timer (ticks)':>17} {'other':>17} {'host/ticks':>10}",
          flush=True)
    try:
        for case in args.case or ["terminal", "stdin"]:
            for phase, (groups, timer_found) in runs[case](program, form, args.seconds).items():
                host, timer, other = groups["host"], groups["timer"], groups["other"]
                if not timer_found:  # not told apart: the ticks are every other thread
                    timer = (timer[0] + other[0], timer[1] + other[1])
                    other = (0.0, 0.0)
                ratio = host[0] / timer[0] if timer[0] > 0 else float("inf")
                print(f"{case + ', ' + phase:22} {cell(host):>17} {cell(timer):>17} "
                      f"{cell(other):>17} {ratio:10.2f}"
                      + ("" if timer_found else "  (ticks: every thread but the host's)"),
                      flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
