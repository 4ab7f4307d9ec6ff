// Reading a TOML file from outside: the file's type and size, the text's
// characters and its syntax are checked here, once for every TOML file the
// project reads; what the tables mean is the caller's business.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace kepdmx::toml_file {

// The most a TOML file may hold: 1 MiB.
inline constexpr std::size_t kSizeLimit = std::size_t{1} << 20;

// A file that cannot be read or a text that cannot be parsed. what() is
// "file:line:column: description", or "file: description" when the fault has
// no place in the text (line 0).
class Error : public std::runtime_error {
 public:
  Error(std::string file, std::uint32_t line, std::uint32_t column, std::string description);

  const std::string& file() const noexcept { return file_; }
  std::uint32_t line() const noexcept { return line_; }  // 0: not in the text
  std::uint32_t column() const noexcept { return column_; }
  const std::string& description() const noexcept { return description_; }

 private:
  std::string file_;
  std::uint32_t line_;
  std::uint32_t column_;
  std::string description_;
};

// The text of the file at path. Symbolic links are followed; anything but a
// regular file (a directory, FIFO, device, socket) is refused without waiting
// on it, and so is a file larger than limit. Errors: Error without a place,
// whose description starts "cannot read the file".
std::string ReadText(const std::string& path, std::size_t limit = kSizeLimit);

// What a file of this mode is when it is no regular file: "a directory", "a
// FIFO", "a character device" and so on, for messages that refuse it.
std::string FileKind(mode_t mode);

// Parses text; name stands for the file in messages. Outside comments the text
// must be ASCII (other characters go into strings as \uXXXX escapes) and it
// holds no NUL anywhere: the parser in use misbehaves on some other input.
// Errors: Error with the place of the fault.
::toml::table Parse(std::string_view text, std::string_view name);

// ReadText, then Parse with path as the name. Errors: Error.
::toml::table Read(const std::string& path, std::size_t limit = kSizeLimit);

}  // namespace kepdmx::toml_file
