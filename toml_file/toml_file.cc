#include "kepdmx_toml_file/toml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace kepdmx::toml_file {
namespace {

std::string WhereText(const std::string& file, std::uint32_t line, std::uint32_t column,
                      const std::string& description) {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line) + ":" + std::to_string(column);
  return text + ": " + description;
}

Error CannotRead(const std::string& path, const std::string& why) {
  return Error(path, 0, 0, "cannot read the file: " + why);
}

Error TooLarge(const std::string& path, std::size_t limit) {
  std::string size = std::to_string(limit) + " bytes";
  if (limit % kSizeLimit == 0) size += " (" + std::to_string(limit / kSizeLimit) + " MiB)";
  return CannotRead(path, "larger than " + size + ", the most a TOML file may hold");
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

struct Fault {
  std::uint32_t line;
  std::uint32_t column;
  std::string what;
};

// The first byte the parser must not see: a NUL anywhere, or a byte outside
// ASCII that is not inside a comment. The file is ASCII but for its comments:
// other characters go into strings as \uXXXX escapes. (The TOML parser in use
// misbehaves on some characters where it looks for whitespace, also inside
// strings, and trips an assertion on a NUL in a table header.) Strings are
// followed as TOML delimits them, only to tell a '#' in a string from one that
// starts a comment.
std::optional<Fault> FirstUnsafe(std::string_view text) {
  enum class In { kNothing, kComment, kBasic, kLiteral, kBasicLines, kLiteralLines };
  In in = In::kNothing;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  auto ahead = [&](std::size_t i, std::string_view what) {
    return text.substr(i, what.size()) == what;
  };
  auto nonAscii = [&] {
    return Fault{line, column,
                 "only ASCII outside comments; write other characters in strings as \\uXXXX "
                 "escapes"};
  };
  for (std::size_t i = 0; i < text.size(); ++i, ++column) {
    const char c = text[i];
    if (c == '\0') return Fault{line, column, "a NUL character; a TOML file holds text"};
    if (c == '\n') {
      ++line;
      column = 0;
      if (in != In::kBasicLines && in != In::kLiteralLines) in = In::kNothing;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (in != In::kComment) return nonAscii();
      continue;
    }
    // A closing quote run of a multi-line string takes up to two quotes more.
    auto closeLines = [&](char quote) {
      std::size_t run = 3;
      while (run < 5 && i + run < text.size() && text[i + run] == quote) ++run;
      i += run - 1;
      column += static_cast<std::uint32_t>(run - 1);
      in = In::kNothing;
    };
    switch (in) {
      case In::kNothing:
        if (c == '#') {
          in = In::kComment;
        } else if (ahead(i, "\"\"\"")) {
          in = In::kBasicLines;
          i += 2, column += 2;
        } else if (ahead(i, "'''")) {
          in = In::kLiteralLines;
          i += 2, column += 2;
        } else if (c == '"') {
          in = In::kBasic;
        } else if (c == '\'') {
          in = In::kLiteral;
        }
        break;
      case In::kComment:
        break;
      case In::kBasic:
      case In::kBasicLines:
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i, ++column;  // the escaped character
          if (text[i] == '\0')
            return Fault{line, column, "a NUL character; a TOML file holds text"};
          if (static_cast<unsigned char>(text[i]) >= 0x80) return nonAscii();
        } else if (in == In::kBasic && c == '"') {
          in = In::kNothing;
        } else if (in == In::kBasicLines && ahead(i, "\"\"\"")) {
          closeLines('"');
        }
        break;
      case In::kLiteral:
        if (c == '\'') in = In::kNothing;
        break;
      case In::kLiteralLines:
        if (ahead(i, "'''")) closeLines('\'');
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

Error::Error(std::string file, std::uint32_t line, std::uint32_t column, std::string description)
    : std::runtime_error(WhereText(file, line, column, description)),
      file_(std::move(file)),
      line_(line),
      column_(column),
      description_(std::move(description)) {}

std::string ReadText(const std::string& path, std::size_t limit) {
  // The type is checked before the file is opened, so that no device is
  // opened at all, and again on the opened file, which is what is read.
  // O_NONBLOCK: a FIFO put in the file's place meanwhile does not wait for a
  // writer.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) throw CannotRead(path, std::strerror(errno));
  if (!S_ISREG(named.st_mode))
    throw CannotRead(path, FileKind(named.st_mode) + ", not a regular file");
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw CannotRead(path, std::strerror(errno));
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) throw CannotRead(path, std::strerror(errno));
  if (!S_ISREG(opened.st_mode)) {
    throw CannotRead(path, FileKind(opened.st_mode) + ", not a regular file");
  }
  if (opened.st_size < 0 || static_cast<std::uint64_t>(opened.st_size) > limit) {
    throw TooLarge(path, limit);
  }
  // Read to the end, which may lie beyond the size the file had a moment ago,
  // but never more than one byte past the limit.
  std::string text(static_cast<std::size_t>(opened.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == text.size()) {
      if (size > limit) throw TooLarge(path, limit);
      text.resize(std::min(limit + 1, size * 2 + 4096));
    }
    const ssize_t n = read(file.get(), text.data() + size, text.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CannotRead(path, std::strerror(errno));
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > limit) throw TooLarge(path, limit);
  text.resize(size);
  return text;
}

::toml::table Parse(std::string_view text, std::string_view name) {
  if (const auto fault = FirstUnsafe(text)) {
    throw Error(std::string(name), fault->line, fault->column, fault->what);
  }
  try {
    return ::toml::parse(text, std::string(name));
  } catch (const ::toml::parse_error& error) {
    const ::toml::source_position& where = error.source().begin;
    throw Error(std::string(name), where.line, where.column, std::string(error.description()));
  }
}

::toml::table Read(const std::string& path, std::size_t limit) {
  return Parse(ReadText(path, limit), path);
}

}  // namespace kepdmx::toml_file
