/*
 * Writes and reads recording files. RecordingWriter puts out the header line and an about comment,
 * then one line per frame. Each frame line gives the time, universe, start code and slot count,
 * then SLOT=LEVEL for only the slots that differ from that universe's previous frame.
 * ParseRecording reads that text back: it checks header and version, skips blank and comment
 * lines, and hands each frame line to ParseFrame for field, range and order checks. Times never
 * decrease on either side, because the writer clamps them and the reader rejects a decrease. Parse
 * errors come out as HostErrors prefixed with the name and line number.
 */
#include "recording_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "host_error.h"

namespace dmxhost {
namespace {

// A frame line names at most 512 slots of 8 characters: far below this.
constexpr std::size_t kMaxLine = 8192;

// Splits on runs of spaces and tabs, so leading, trailing or repeated separators give no empty
// fields. For example, "  0.5\t0 " gives two fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A whole number of digits only within [low, high]; nothing otherwise.
std::optional<int> Whole(std::string_view s, int low, int high) {
  // The six-digit cap keeps strtol far from overflow, and the digit-only check rules out signs and
  // spaces.
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const long v = std::strtol(std::string(s).c_str(), nullptr, 10);
  if (v < low || v > high) return std::nullopt;
  return static_cast<int>(v);
}

int Field(std::string_view s, int low, int high, std::string_view what) {
  const auto v = Whole(s, low, high);
  if (!v) {
    throw HostError(std::string(what) + " \"" + std::string(s) + "\" is not a whole number in " +
                    std::to_string(low) + ".." + std::to_string(high));
  }
  return *v;
}

double Time(std::string_view s) {
  const std::string text(s);
  char* end = nullptr;
  const double t = std::strtod(text.c_str(), &end);
  // strtod alone would accept a sign, an exponent, "inf" or "nan", so only digits and dots pass.
  // end must reach the text's end, so "1.2.3" fails after "1.2" is read. An empty field would pass
  // the end check, hence the separate empty test.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || *end != '\0' ||
      !std::isfinite(t)) {
    throw HostError("the time \"" + text + "\" is not a number of seconds");
  }
  return t;
}

std::string Seconds(double t) {
  char text[64];
  // Six decimals: 0.5 is written as "0.500000".
  std::snprintf(text, sizeof text, "%.6f", t);
  return text;
}

RecordedFrame ParseFrame(std::string_view line, double earliest) {
  const auto fields = Fields(line);
  if (fields.size() < 4) {
    throw HostError("a frame is TIME UNIVERSE START-CODE SLOTS [SLOT=LEVEL ...]");
  }
  RecordedFrame frame;
  frame.time = Time(fields[0]);
  // earliest is the previous frame's time, so equal times pass but a decrease is rejected.
  if (frame.time < earliest) {
    throw HostError("the time " + std::string(fields[0]) + " is before the time of the frame " +
                    "before (" + Seconds(earliest) + ")");
  }
  frame.universe = Field(fields[1], 0, 15, "the universe");
  frame.startCode = Field(fields[2], 0, 255, "the start code");
  frame.slotCount = Field(fields[3], 1, kSlots, "the slot count");
  int lastSlot = 0;
  for (std::size_t i = 4; i < fields.size(); ++i) {
    const std::string_view item = fields[i];
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      throw HostError("\"" + std::string(item) + "\" is not SLOT=LEVEL");
    }
    const int slot = Field(item.substr(0, equals), 1, kSlots, "the slot");
    const int level = Field(item.substr(equals + 1), 0, 255, "the level");
    // Slots must strictly ascend, which also rejects a slot given twice.
    if (slot <= lastSlot) {
      throw HostError("slot " + std::to_string(slot) + " comes after slot " +
                      std::to_string(lastSlot) + ": the slots of a frame ascend");
    }
    lastSlot = slot;
    // Slots are stored counting from 0, so "1=255" becomes (0, 255).
    frame.changes.emplace_back(static_cast<std::uint16_t>(slot - 1),
                               static_cast<std::uint8_t>(level));
  }
  return frame;
}

}  // namespace

std::string RecordingFormatHelp() {
  return "Recordings (record, play) are text: a first line \"dmxhost-recording 1\", then\n"
         "one frame a line (blank lines and lines starting with # are comments):\n"
         "  TIME UNIVERSE START-CODE SLOTS [SLOT=LEVEL ...]  (0.5 0 0 512 1=255 9=128)\n"
         "TIME: seconds since the recording began, never decreasing; UNIVERSE: 0..15 as\n"
         "Send counts; SLOTS: the slots in the frame (1..512); SLOT=LEVEL for each slot\n"
         "whose level differs from the universe's frame before (all 0 before its first),\n"
         "slots ascending. play sends a frame's changes at its time, then commits it.\n";
}

RecordingWriter::RecordingWriter(const std::string& path, std::string_view about) : path_(path) {
  // The e in the mode asks glibc to open the file close-on-exec.
  file_ = std::fopen(path.c_str(), "we");
  if (file_ == nullptr) {
    throw HostError("cannot write " + path + ": " + std::strerror(errno));
  }
  // The header and about comment are flushed at once, so a file that cannot be written fails here
  // rather than at the first frame.
  Put(std::string(kRecordingFormat) + " " + std::to_string(kRecordingVersion) + "\n");
  Comment(about);
  Flush();
}

RecordingWriter::~RecordingWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void RecordingWriter::Put(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file_);
}

void RecordingWriter::Frame(double seconds, int universe, int startCode, int slotCount,
                            std::span<const std::uint8_t, kSlots> levels) {
  // A time older than one already written takes that earlier time, so the file stays readable. For
  // example, 1.2 after 1.3 is written as 1.300000.
  lastTime_ = std::max(lastTime_, seconds);
  std::string line = Seconds(lastTime_) + " " + std::to_string(universe) + " " +
                     std::to_string(startCode) + " " + std::to_string(slotCount);
  // previous_ keeps each universe's last written levels, all 0 the first time, matching the
  // format's rule that every slot starts at 0.
  auto [it, first] = previous_.try_emplace(universe);
  std::array<std::uint8_t, kSlots>& before = it->second;
  for (std::size_t c = 0; c < levels.size(); ++c) {
    if (levels[c] == before[c]) continue;
    line += " " + std::to_string(c + 1) + "=" + std::to_string(levels[c]);
    before[c] = levels[c];
  }
  Put(line + "\n");
  ++frames_;
}

void RecordingWriter::Comment(std::string_view text) {
  std::string line = "# ";
  // Line ends become spaces so that a comment stays on one line and cannot start a frame line.
  for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  Put(line + "\n");
}

void RecordingWriter::Flush() {
  // fwrite results are not checked where they happen; ferror after fflush reports any failure
  // here.
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
    throw HostError("cannot write " + path_ + ": " + std::strerror(errno));
  }
}

std::vector<RecordedFrame> ParseRecording(std::istream& in, const std::string& name) {
  std::vector<RecordedFrame> frames;
  std::string line;
  int number = 0;
  double earliest = 0;
  try {
    while (std::getline(in, line)) {
      ++number;
      // The limit counts a trailing carriage return, which is only dropped afterwards.
      if (line.size() > kMaxLine) {
        throw HostError("the line is longer than " + std::to_string(kMaxLine) + " characters");
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (number == 1) {
        const auto fields = Fields(line);
        if (fields.size() != 2 || fields[0] != kRecordingFormat) {
          throw HostError("not a dmxhost recording: its first line is not \"" +
                          std::string(kRecordingFormat) + " " + std::to_string(kRecordingVersion) +
                          "\"");
        }
        if (fields[1] != std::to_string(kRecordingVersion)) {
          throw HostError("version " + std::string(fields[1]) +
                          " of the recording format is not known (this dmxhost reads " +
                          std::to_string(kRecordingVersion) + ")");
        }
        continue;
      }
      const auto first = line.find_first_not_of(" \t");
      // A line of only spaces or tabs, or one whose first non-blank character is #, is skipped.
      if (first == std::string::npos || line[first] == '#') continue;
      RecordedFrame frame = ParseFrame(line, earliest);
      frame.line = number;
      earliest = frame.time;
      frames.push_back(std::move(frame));
    }
    if (in.bad()) throw HostError("cannot be read");
    // A file with no lines fails. One with only the header gives no frames and no error.
    if (number == 0) throw HostError("the file is empty, not a dmxhost recording");
  } catch (const HostError& error) {
    throw HostError(name + ":" + std::to_string(std::max(number, 1)) + ": " + error.what());
  }
  return frames;
}

std::vector<RecordedFrame> ReadRecording(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw HostError("cannot read " + path + ": " + std::strerror(errno));
  }
  // The stat check turns a directory or device into a plain error before the file is opened.
  if (!S_ISREG(info.st_mode)) throw HostError("cannot read " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError("cannot read " + path + ": " + std::strerror(errno));
  return ParseRecording(in, path);
}

}  // namespace dmxhost
