// dmxhost's log: lines with a UTC timestamp and their level on standard error
// (above the prompt), for what happens besides the commands' own output:
// instances loaded and saved, activities started and ended, network events.
// Lines above the level set (--log-level; warning by default) are dropped.
// Used on the host's thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dmxhost {

enum class LogLevel { kError, kWarning, kInfo, kDebug };

// "error", "warning", "info" or "debug", in any case; nothing for other words.
std::optional<LogLevel> ParseLogLevel(std::string_view word);
std::string_view LogLevelName(LogLevel level);

void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);
// Where the finished lines go; standard error until set.
void SetLogSink(std::function<void(std::string_view line)> sink);

// Writes "2026-12-13T10:14:03.123Z dmxhost warning: message\n" when enabled.
void Log(LogLevel level, std::string_view message);

}  // namespace dmxhost
