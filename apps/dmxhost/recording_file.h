// The file format of record and play: line-based text, so that recordings can
// be read, grepped and edited by hand.
//
//   dmxhost-recording 1
//   # output of universes 0 2, as the cards transmit it, from 2026-12-13T10:14:03Z
//   0.000000 0 0 512 1=255 2=255 20=128
//   0.000031 2 0 512
//   0.022727 0 0 512 2=254
//
// The first line names the format and its version. Blank lines and lines
// starting with # are comments. Every other line is one frame:
//   TIME UNIVERSE START-CODE SLOTS [SLOT=LEVEL ...]
// TIME: seconds since the recording began, with microseconds, never less than
// the line before; UNIVERSE: the control's universe 0..15 (as Send counts);
// START-CODE: 0..255; SLOTS: how many slots the frame carried, 1..512; then
// SLOT=LEVEL (slot 1..512 as consoles number them, level 0..255) for each slot
// whose level differs from the universe's frame before in the file, slots
// ascending; before a universe's first frame every slot is 0. A frame with no
// change is a line without SLOT=LEVEL, so every frame keeps its time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slot_list.h"

namespace dmxhost {

inline constexpr std::string_view kRecordingFormat = "dmxhost-recording";
inline constexpr int kRecordingVersion = 1;

// The format as --help and help describe it.
std::string RecordingFormatHelp();

struct RecordedFrame {
  double time = 0;
  int universe = 0;
  int startCode = 0;
  int slotCount = kSlots;
  // The slots that changed, by channel (slot - 1), ascending, with their levels.
  std::vector<std::pair<std::uint16_t, std::uint8_t>> changes;
  int line = 0;  // in the file
};

// Writes a recording. Frames are given whole; only their changes are written.
class RecordingWriter {
 public:
  // Creates (or empties) the file and writes the first line and about as a
  // comment. Errors: HostError when the file cannot be made.
  RecordingWriter(const std::string& path, std::string_view about);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // One frame at seconds since the start (held to the time of the frame
  // before, so the file's times never go back).
  void Frame(double seconds, int universe, int startCode, int slotCount,
             std::span<const std::uint8_t, kSlots> levels);
  void Comment(std::string_view text);
  // Hands what is written to the system. Errors: HostError when it cannot be
  // written (a full disk).
  void Flush();

  std::uint64_t frames() const noexcept { return frames_; }
  const std::string& path() const noexcept { return path_; }

 private:
  void Put(const std::string& text);

  const std::string path_;
  std::FILE* file_ = nullptr;
  std::map<int, std::array<std::uint8_t, kSlots>> previous_;
  double lastTime_ = 0;
  std::uint64_t frames_ = 0;
};

// Reads a whole recording and checks every line. name leads the errors.
// Errors: HostError "name:line: what is wrong".
std::vector<RecordedFrame> ParseRecording(std::istream& in, const std::string& name);
// The same from a regular file. Errors: HostError, also when it cannot be read.
std::vector<RecordedFrame> ReadRecording(const std::string& path);

}  // namespace dmxhost
