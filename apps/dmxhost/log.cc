/*
 * Builds each log line from a UTC timestamp with milliseconds, the level's name and the message,
 * and drops it when its level is above the one set. The line goes to the sink when one is set and
 * is written straight to standard error otherwise. The level and the sink are plain globals with
 * no locking.
 */
#include "log.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace dmxhost {
namespace {

// The order must match LogLevel's enumerators, because ParseLogLevel casts an index to the level
// and LogLevelName indexes by it.
constexpr std::array<std::string_view, 4> kNames = {"error", "warning", "info", "debug"};

LogLevel g_level = LogLevel::kWarning;
std::function<void(std::string_view)> g_sink;

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view word) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string_view name = kNames[i];
    if (word.size() == name.size() &&
        std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
          // Only the typed word is lowered, which works because every stored name is lower case:
          // "WARNING" matches index 1.
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return static_cast<LogLevel>(i);
    }
  }
  return std::nullopt;
}

std::string_view LogLevelName(LogLevel level) {
  return kNames[static_cast<std::size_t>(level)];
}

void SetLogLevel(LogLevel level) {
  g_level = level;
}

bool LogEnabled(LogLevel level) {
  // More severe levels have lower values, so with the default warning level only error and warning
  // pass.
  return level <= g_level;
}

void SetLogSink(std::function<void(std::string_view line)> sink) {
  g_sink = std::move(sink);
}

void Log(LogLevel level, std::string_view message) {
  if (!LogEnabled(level)) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The millisecond part of the same instant: 1234567 ms since the epoch gives 567, printed as
  // ".567Z".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> stamp{};
  // The 19-character stamp fits in 32 bytes, and n leaves out the terminating zero.
  const std::size_t n = std::strftime(stamp.data(), stamp.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::string line(stamp.data(), n);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
  line += fraction;
  line += " dmxhost ";
  line += LogLevelName(level);
  line += ": ";
  line += message;
  line += '\n';
  if (g_sink) {
    g_sink(line);
  } else {
    // write() on descriptor 2 goes around the stdio buffers, so the line appears at once.
    [[maybe_unused]] const auto written = write(STDERR_FILENO, line.data(), line.size());
  }
}

}  // namespace dmxhost
