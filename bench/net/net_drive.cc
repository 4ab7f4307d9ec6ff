// net_drive: our side of the E1.31 output benchmark. An application that pushes
// N universes x 512 channels through the control's Send at a fixed frame rate,
// as OLA's benchmark client pushes them into olad: the control's refresh timer
// carries them to four dual cards of the driver library, whose network bridge
// sends them as E1.31 (KEPDMX33_CONFIG names that configuration).
//
// Payload per universe, as the peer benchmark lays it out (channel 0 = slot 1):
//   0..3   frame counter, big-endian; 4..11 CLOCK_MONOTONIC ns just before the
//   stamp is sent, big-endian; 12 the E1.31 universe; 13..511 (frame * 7 + i + u)
//   & 0xFF, so every slot changes every frame.
// The refresh may copy a universe while it is being written. So the counter
// goes last, its low byte first: a copy that catches the new counter also
// carries the new stamp, and a half-written counter reads as a frame already
// counted.
//
// usage: net_drive --out FILE.json [--universes 8] [--fps 44] [--seconds 20]
//                  [--warmup-frames 44] [--interval-ms 23] [--commit]
// With --commit the application commits each frame once its universes are
// sent (Runtime::CommitFrame), so the refresh runs at once instead of on its
// next period.
// Writes the keys the peer benchmark's analyze.py reads (olad_* = 0; client =
// this whole process, every thread, from /proc/self/task/*/schedstat), and
// ours: late_commits (commits more than half a frame after their frame's time,
// the universes' Sends included), refresh_ticks (ticks in the window) and
// client_threads_cpu_ms (the client's CPU by thread name).
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kepdmx/basic_host_site.h"
#include "kepdmx/dmx.h"
#include "kepdmx/runtime.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

std::uint64_t MonoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec;
}

// sum_exec_runtime of this process's threads in ns, summed by thread name
// ("main" for the process's own thread), so the output shows where the time went.
std::map<std::string, long long> ThreadSchedNs() {
  std::map<std::string, long long> byName;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return byName;
  const std::string self = std::to_string(getpid());
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream stat(task + "/schedstat");
    long long run = 0;
    if (!(stat >> run)) continue;
    std::string name = "main";
    if (entry->d_name != self) {
      std::ifstream comm(task + "/comm");
      std::getline(comm, name);
    }
    byName[name] += run;
  }
  closedir(dir);
  return byName;
}

long long Total(const std::map<std::string, long long>& byName) {
  long long total = 0;
  for (const auto& [name, ns] : byName) total += ns;
  return total;
}

// A host without a screen; its windows exist only as handles, so the info
// window of Autoinit shows nowhere. Its clock moves 1 ms per event pump, so the
// waits of initialisation pass at once.
class BenchHost final : public kepdmx::BasicHostSite {
 public:
  void MsgBox(std::string_view prompt, int, std::optional<std::string_view>) override {
    std::fprintf(stderr, "message box: %.*s\n", static_cast<int>(prompt.size()), prompt.data());
  }
  void DoEvents() override { clock_ += 0.001; }
  double Clock() override { return clock_; }

 private:
  double clock_ = 1000;
};

double Percentile(std::vector<std::uint64_t> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return static_cast<double>(
      values[static_cast<std::size_t>(std::lround(q * static_cast<double>(values.size() - 1)))]);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned universes = 8, warmup = 44;
  double fps = 44, seconds = 20;
  int intervalMs = 23;
  bool commit = false;
  std::string out;
  for (int i = 1; i < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--commit") {
      commit = true;
      --i;  // a flag without a value
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", key.c_str());
      return 2;
    }
    if (key == "--universes")
      universes = static_cast<unsigned>(std::atoi(argv[i + 1]));
    else if (key == "--fps")
      fps = std::atof(argv[i + 1]);
    else if (key == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (key == "--warmup-frames")
      warmup = static_cast<unsigned>(std::atoi(argv[i + 1]));
    else if (key == "--interval-ms")
      intervalMs = std::atoi(argv[i + 1]);
    else if (key == "--out")
      out = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown argument %s\n", key.c_str());
      return 2;
    }
  }
  if (out.empty() || universes == 0 || universes > 8 || fps <= 0) {
    std::fprintf(stderr,
                 "usage: %s --out FILE [--universes 1..8] [--fps F] [--seconds S] "
                 "[--warmup-frames W] [--interval-ms MS] [--commit]\n",
                 argv[0]);
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  BenchHost host;
  kepdmx::Runtime& runtime = kepdmx::DefaultRuntime();
  kepdmx::DMX dmx(runtime, host);
  dmx.UserControl_Initialize();
  dmx.UserControl_InitProperties();
  dmx.Autoinit();
  if (dmx.UniversesAvailable() < universes) {
    std::fprintf(stderr, "only %d universes found\n", dmx.UniversesAvailable());
    return 1;
  }
  dmx.IntervalTime(static_cast<std::int16_t>(intervalMs));
  dmx.Enabled(kepdmx::kTrue);

  const unsigned measured = static_cast<unsigned>(std::lround(seconds * fps));
  const unsigned total = warmup + measured;
  const double periodNs = 1e9 / fps;
  std::vector<std::uint64_t> sendNs;
  sendNs.reserve(static_cast<std::size_t>(measured) * universes);
  unsigned lateTicks = 0, lateCommits = 0, framesDone = 0;
  std::uint64_t ticks0 = 0;
  std::map<std::string, long long> cpu0;
  std::uint64_t window0 = 0;
  auto send = [&](unsigned u, int channel, unsigned value) {
    dmx.Send(static_cast<std::uint8_t>(u - 1), static_cast<std::int16_t>(channel),
             static_cast<std::uint8_t>(value));
  };

  const std::uint64_t start = MonoNs() + 50000000ull;
  for (unsigned f = 0; f < total && !g_stop; ++f) {
    const std::uint64_t deadline = start + static_cast<std::uint64_t>(f * periodNs);
    timespec ts{static_cast<time_t>(deadline / 1000000000ull),
                static_cast<long>(deadline % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_stop) {
    }
    if (f >= warmup && MonoNs() - deadline > periodNs / 2) ++lateTicks;
    if (f == warmup) {
      ticks0 = runtime.tickStatistics().ticks;
      cpu0 = ThreadSchedNs();
      window0 = MonoNs();
    }
    for (unsigned u = 1; u <= universes; ++u) {
      const std::uint64_t begin = MonoNs();
      for (int i = 13; i < 512; ++i) send(u, i, f * 7 + i + u);
      send(u, 12, u);
      const std::uint64_t stamp = MonoNs();
      for (int i = 0; i < 8; ++i) send(u, 4 + i, static_cast<unsigned>(stamp >> (56 - 8 * i)));
      for (int i = 3; i >= 0; --i) send(u, i, f >> (24 - 8 * i));
      if (f >= warmup) sendNs.push_back(MonoNs() - begin);
    }
    if (commit) {
      if (f >= warmup && MonoNs() - deadline > periodNs / 2) ++lateCommits;
      runtime.CommitFrame();
    }
    framesDone = f + 1;
  }
  const std::map<std::string, long long> cpu1 = ThreadSchedNs();
  const std::uint64_t window1 = MonoNs();
  const std::uint64_t ticks = runtime.tickStatistics().ticks - ticks0;
  dmx.UserControl_Terminate();  // the timer stops; the library unloads at exit

  const unsigned measuredDone = framesDone > warmup ? framesDone - warmup : 0;
  std::string threads;  // by name; a thread that ended within the window is not counted
  for (const auto& [name, ns] : cpu1) {
    const auto before = cpu0.find(name);
    char entry[96];
    std::snprintf(entry, sizeof entry, "%s\"%s\": %.3f", threads.empty() ? "" : ", ", name.c_str(),
                  static_cast<double>(ns - (before == cpu0.end() ? 0 : before->second)) / 1e6);
    threads += entry;
  }
  std::FILE* file = std::fopen(out.c_str(), "w");
  if (!file) {
    std::perror(out.c_str());
    return 1;
  }
  std::fprintf(file,
               "{\"universes\": %u, \"fps\": %.3f, \"warmup_frames\": %u, \"frames_planned\": %u,\n"
               " \"frames_measured\": %u, \"packets_sent_measured\": %u, \"send_fail\": 0,\n"
               " \"late_ticks\": %u, \"late_commits\": %u, \"refresh_ticks\": %llu,\n"
               " \"window_s\": %.6f, \"interval_ms\": %d, \"commit\": %s,\n"
               " \"olad_cpu_ms_schedstat\": 0, \"olad_cpu_ms_stat\": 0,\n"
               " \"client_cpu_ms_schedstat\": %.3f,\n"
               " \"client_threads_cpu_ms\": {%s},\n"
               " \"senddmx_call_us_median\": %.2f, \"senddmx_call_us_p99\": %.2f, "
               "\"aborted\": %s}\n",
               universes, fps, warmup, measured, measuredDone, measuredDone * universes, lateTicks,
               lateCommits, static_cast<unsigned long long>(ticks), (window1 - window0) / 1e9,
               intervalMs, commit ? "true" : "false", (Total(cpu1) - Total(cpu0)) / 1e6,
               threads.c_str(), Percentile(sendNs, 0.5) / 1e3, Percentile(sendNs, 0.99) / 1e3,
               g_stop ? "true" : "false");
  std::fclose(file);
  return g_stop ? 1 : 0;
}
