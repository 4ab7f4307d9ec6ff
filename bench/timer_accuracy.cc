// How closely the POSIX periodic timer keeps its deadlines: for each period it
// records when each tick starts and prints the median, 99th percentile and
// largest deviation from the ideal start + k * period, as a share of the period,
// and the CPU the timer's thread used between the first tick and the last, as
// a share of one CPU (waking, and under the real-time policy spinning before
// each deadline, besides the tick itself).
//
// Usage: kepdmx_timer_accuracy [ticks per period, default 500] [fifo]
// fifo asks the service for the real-time policy (kept normal when not permitted).
// KEPDMX_TIMER_SPIN_US sets the most its thread spins before a tick, as for an
// application.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/posix_timer.h"
#include "platform/timer_spin_setting.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double median, p99, max;  // fractions of the period
  double cpu;               // of the timer's thread, a fraction of one CPU
};

std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
  return v[i];
}

// fifo asks for the real-time policy; policy receives what the timer thread got.
Result Measure(std::uint32_t periodMs, std::size_t ticks, bool fifo, std::chrono::microseconds spin,
               std::size_t& skipped, int& policy) {
  kepdmx::PosixTimerService service(fifo, spin);
  std::vector<Clock::time_point> starts;
  starts.reserve(ticks);  // nothing allocated inside the tick
  std::mutex mutex;
  std::condition_variable done;
  std::chrono::nanoseconds cpuFirst{}, cpuLast{};

  auto tick = [&] {
    const Clock::time_point now = Clock::now();
    const std::chrono::nanoseconds cpu = ThreadCpu();
    std::lock_guard lock(mutex);
    if (starts.empty()) {
      policy = sched_getscheduler(0);
      cpuFirst = cpu;
    }
    if (starts.size() < ticks) {
      starts.push_back(now);
      cpuLast = cpu;
    }
    if (starts.size() == ticks) done.notify_one();
  };
  // The service starts its schedule inside the request. When this thread was
  // preempted around it (under load it may be for ms), the deadlines are not
  // known to within the request's few µs: the timer is stopped and asked again.
  Clock::time_point begin;
  kepdmx::TimerHandle handle = kepdmx::TimerHandle::kNone;
  for (;;) {
    begin = Clock::now();
    handle = service.StartPeriodic(std::chrono::milliseconds(periodMs), tick);
    const Clock::duration asked = Clock::now() - begin;
    if (handle == kepdmx::TimerHandle::kNone) {
      std::fprintf(stderr, "timer refused for %u ms\n", periodMs);
      std::exit(1);
    }
    if (asked < std::chrono::microseconds(100)) break;
    service.Stop(handle);
    std::lock_guard lock(mutex);
    starts.clear();
  }
  {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return starts.size() == ticks; });
  }
  service.Stop(handle);

  // Deadlines lie at begin + k * period (k from 1); begin is taken just before
  // the request, so it precedes the service's own start by less than 100 µs. Each start is measured
  // against its nearest deadline: a deadline that an overrun skipped shows as a gap in k, not as a
  // whole period late.
  const std::chrono::duration<double> period = std::chrono::milliseconds(periodMs);
  std::vector<double> deviation;
  long lastK = 0;
  skipped = 0;
  for (const Clock::time_point start : starts) {
    const double sincePeriods = std::chrono::duration<double>(start - begin) / period;
    const long k = std::lround(sincePeriods);
    skipped += static_cast<std::size_t>(std::max(0L, k - lastK - 1));
    lastK = k;
    deviation.push_back(std::abs(sincePeriods - static_cast<double>(k)));
  }
  const std::chrono::duration<double> span = starts.back() - starts.front();
  const double cpu =
      span.count() > 0 ? std::chrono::duration<double>(cpuLast - cpuFirst) / span : 0.0;
  return {Percentile(deviation, 0.5), Percentile(deviation, 0.99),
          *std::max_element(deviation.begin(), deviation.end()), cpu};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t ticks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  if (ticks == 0) {
    std::fprintf(stderr, "usage: %s [ticks per period] [fifo]\n", argv[0]);
    return 2;
  }
  const bool fifo = argc > 2 && std::string_view(argv[2]) == "fifo";
  const std::chrono::microseconds spin = kepdmx::TimerSpinFromEnvironment();
  if (fifo)
    std::printf("spin before a tick: up to %lld us\n", static_cast<long long>(spin.count()));
  std::printf("%-10s %8s %8s %12s %12s %12s %8s  %s\n", "period", "ticks", "skipped", "median",
              "p99", "max", "cpu", "policy");
  for (const std::uint32_t periodMs : {23u, 50u}) {
    std::size_t skipped = 0;
    int policy = -1;
    const Result r = Measure(periodMs, ticks, fifo, spin, skipped, policy);
    const char* got = policy == SCHED_FIFO ? "real-time (SCHED_FIFO)"
                      : fifo               ? "normal (real-time not permitted)"
                                           : "normal";
    std::printf("%7u ms %8zu %8zu %11.4f%% %11.4f%% %11.4f%% %7.2f%%  %s\n", periodMs, ticks,
                skipped, r.median * 100, r.p99 * 100, r.max * 100, r.cpu * 100, got);
  }
  return 0;
}
