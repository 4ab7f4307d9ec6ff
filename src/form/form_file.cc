/*
 * Reads and writes the form file, a TOML text with one table per DMX instance whose keys are the
 * stored property names. Reading parses the text, rejects unknown keys and non-scalar values,
 * converts each value to a PropertyValue, and sorts tables and entries back into their order in
 * the file. Writing formats the whole text first and then replaces the file that the path finally
 * leads to: a temporary file is written beside it, synced and renamed over it. Temporary files
 * left by save processes that have ended are removed before a new one is made.
 */
#include "kepdmx/form_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "kepdmx/dmx_interface.h"
#include "kepdmx_toml_file/toml_file.h"

namespace kepdmx {
namespace {

// A line of 0 or less means no position, so only the path is given; otherwise it gives
// "form.toml:12".
std::string Where(const std::string& path, int line) {
  return line > 0 ? path + ":" + std::to_string(line) : path;
}

// A region whose position is unknown gives 0, which callers take as "no line" and fall back from.
int LineOf(const toml::source_region& region) {
  return static_cast<int>(region.begin.line);
}

// Only the kinds that ReadTable rejects reach this.
std::string KindName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "a value of another kind";
  }
}

std::string KnownKeys() {
  std::string list;
  for (std::string_view name : StoredPropertyNames()) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// Integers take the narrowest type that holds them: 300 becomes int16_t, 70000 becomes int32_t,
// and 2^40 becomes double. A node that is none of boolean, integer or float must be a string,
// because ReadTable has already rejected every other kind.
PropertyValue ToValue(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return Bool16(b->get());
  if (const auto* i = node.as_integer()) {
    const std::int64_t v = i->get();
    if (v >= std::numeric_limits<std::int16_t>::min() &&
        v <= std::numeric_limits<std::int16_t>::max()) {
      return static_cast<std::int16_t>(v);
    }
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(v);
    }
    return static_cast<double>(v);  // out of every property's range: the load says so
  }
  if (const auto* f = node.as_floating_point()) return f->get();
  return node.as_string()->get();
}

// The stable sort by line puts the entries in their file order, whatever order the table iterates
// in.
FormTable ReadTable(const std::string& name, const toml::table& table, int line,
                    const std::string& path) {
  FormTable form{name, line, {}};
  for (const auto& [key, node] : table) {
    // The key's own line, or the value's line when the key has no position.
    const int keyLine = LineOf(key.source()) > 0 ? LineOf(key.source()) : LineOf(node.source());
    const auto& names = StoredPropertyNames();
    // Names must match exactly, including case.
    if (std::find(names.begin(), names.end(), key.str()) == names.end()) {
      throw FormFileError(path, keyLine,
                          "unknown key \"" + std::string(key.str()) + "\" in [" + name +
                              "] (the keys are " + KnownKeys() + ")");
    }
    const toml::node_type type = node.type();
    if (type != toml::node_type::boolean && type != toml::node_type::integer &&
        type != toml::node_type::floating_point && type != toml::node_type::string) {
      throw FormFileError(path, keyLine,
                          std::string(key.str()) + " holds " + KindName(type) +
                              "; a stored property takes a boolean, integer, float or string");
    }
    form.entries.push_back({std::string(key.str()), ToValue(node), keyLine});
  }
  std::stable_sort(form.entries.begin(), form.entries.end(),
                   [](const FormEntry& a, const FormEntry& b) { return a.line < b.line; });
  return form;
}

// The characters TOML allows in a bare key; an empty key must be quoted.
bool IsBareKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Key(std::string_view key) {
  return IsBareKey(key) ? std::string(key) : Quoted(key);
}

// to_chars writes the shortest text that reads back as the same value, so 2.0 comes out as "2" and
// gets ".0". Exponents ("1e+20"), "inf" and "nan" already contain one of e, n or i and stay as
// they are.
template <typename F>
std::string FloatText(F v) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, result.ptr);
  // TOML tells a float from an integer by its point or exponent.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// An empty value throws invalid_argument, which WriteFormFile turns into a FormFileError before
// any file is touched. Every remaining integer type is written as a decimal through long long.
std::string ValueText(const PropertyValue& value, const std::string& name, const std::string& key) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          throw std::invalid_argument("[" + name + "] " + key +
                                      ": an empty value cannot be stored");
        } else if constexpr (std::is_same_v<T, Bool16>) {
          // A raw value other than True or False is kept as the number it is.
          if (x == kTrue) return "true";
          if (x == kFalse) return "false";
          return std::to_string(x.raw());
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Quoted(x);
        } else if constexpr (std::is_floating_point_v<T>) {
          return FloatText(x);
        } else {
          return std::to_string(static_cast<long long>(x));
        }
      },
      value);
}

// Must be called before any other call can change errno.
std::string ErrnoText() {
  return std::strerror(errno);
}

// The directory part of path with its slash ("" for the working directory).
std::string DirectoryOf(const std::string& path) {
  // "a/b/c.toml" gives "a/b/", "/c.toml" gives "/", and "c.toml" gives "".
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where path leads with every symbolic link followed, also one that leads to
// nothing yet (the save creates its target). Errors: FormFileError.
std::string FinalTarget(const std::string& path) {
  std::string target = path;
  // After 40 links the search stops and reports ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A path that does not exist ends the search, so a dangling link yields the name it points at.
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    // readlink does not add a terminator, so the buffer is made longer than the reported size and
    // then cut to the count actually returned.
    std::string link(static_cast<std::size_t>(st.st_size) + 256, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n < 0) throw FormFileError(path, 0, "cannot save: " + ErrnoText());
    link.resize(static_cast<std::size_t>(n));
    // A relative link is resolved against the directory of the link itself, not the working
    // directory.
    target = !link.empty() && link.front() == '/' ? link : DirectoryOf(target) + link;
  }
  errno = ELOOP;
  throw FormFileError(path, 0, "cannot save: " + ErrnoText());
}

// A save's temporary file stands beside its target as
// "NAME.dmxhost-save-PID-XXXXXX": the process that writes it, and mkstemp's
// unique tail.
constexpr std::string_view kSaveMark = ".dmxhost-save-";

// Removes the temporary files beside target that saves of processes no longer
// running left behind (killed in the middle of a save).
void RemoveEndedSaves(const std::string& target) {
  // The names matched are "NAME.dmxhost-save-" followed by a positive PID, a hyphen and six more
  // characters. For example, "form.toml.dmxhost-save-4321-a1B2c3" gives PID 4321 and the tail
  // "-a1B2c3".
  const std::string dir = DirectoryOf(target);
  const std::string prefix = target.substr(dir.size()) + std::string(kSaveMark);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be listed skips the cleanup; the save goes ahead.
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || pid <= 0 ||
        std::string_view(end, rest.data() + rest.size()).size() != 7 || *end != '-') {
      continue;
    }
    // Signal 0 only probes for the process. A file is removed only when ESRCH shows that no such
    // process exists, so a file whose process is running, or merely cannot be signalled (EPERM),
    // stays.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // running, or not ours to ask
    // A failed removal is ignored.
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// A save's temporary file: made by mkstemp from a template, removed unless
// the save renamed it over its target.
class TemporaryFile {
 public:
  // mkstemp fills in the XXXXXX of path_ in place, so path() holds the real name. A negative
  // descriptor means nothing was created and errno tells why.
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
    fd_ = mkstemp(path_.data());
    remove_ = fd_ >= 0;
  }
  // Every throw in WriteFormFile after the temporary file exists therefore leaves no temporary
  // file behind.
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (remove_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  // False, with errno set, when closing failed.
  bool Close() { return close(std::exchange(fd_, -1)) == 0; }
  void Renamed() noexcept { remove_ = false; }

 private:
  std::string path_;
  int fd_ = -1;
  bool remove_ = false;
};

}  // namespace

// Returns the first entry with that key, or nullptr when there is none.
const FormEntry* FormTable::Find(std::string_view key) const {
  for (const auto& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

FormFileError::FormFileError(const std::string& path, int line, const std::string& message)
    : std::runtime_error(Where(path, line) + ": " + message) {}

// The same characters as a bare key, so a valid instance name is always written unquoted as its
// table header.
bool IsInstanceName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Built once, keeping the order of kDmxMembers and only the members marked as properties;
// KnownKeys lists them in this order.
const std::vector<std::string_view>& StoredPropertyNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& m : kDmxMembers) {
      if (m.isProperty) v.push_back(m.name);
    }
    return v;
  }();
  return names;
}

// Only tables may stand at the top level. An array, including an array of tables, or a plain key
// and value is rejected at its line.
std::vector<FormTable> ParseForm(std::string_view text, const std::string& path) {
  toml::table root;
  try {
    root = toml_file::Parse(text, path);
  } catch (const toml_file::Error& e) {
    // A parse error keeps the parser's line.
    throw FormFileError(path, static_cast<int>(e.line()), e.description());
  }
  std::vector<FormTable> tables;
  for (const auto& [key, node] : root) {
    const int line = LineOf(key.source()) > 0 ? LineOf(key.source()) : LineOf(node.source());
    if (const toml::table* table = node.as_table()) {
      tables.push_back(ReadTable(std::string(key.str()), *table, line, path));
    } else if (node.is_array()) {
      throw FormFileError(
          path, line,
          "\"" + std::string(key.str()) + "\" is an array; each instance is one [NAME] table");
    } else {
      throw FormFileError(path, line,
                          "\"" + std::string(key.str()) +
                              "\" stands outside a table; each instance is a [NAME] table");
    }
  }
  std::stable_sort(tables.begin(), tables.end(),
                   [](const FormTable& a, const FormTable& b) { return a.line < b.line; });
  return tables;
}

std::vector<FormTable> ReadFormFile(const std::string& path) {
  std::string text;
  try {
    text = toml_file::ReadText(path);
  } catch (const toml_file::Error& e) {
    // Read errors have no line, so the message carries just the path.
    throw FormFileError(path, 0, e.description());
  }
  return ParseForm(text, path);
}

std::string FormatForm(const std::vector<FormTable>& tables) {
  std::string out = "# dmxhost form: one table per DMX instance, one line per stored property.\n";
  for (const auto& t : tables) {
    out += "\n[" + Key(t.name) + "]\n";
    for (const auto& e : t.entries) {
      out += Key(e.key) + " = " + ValueText(e.value, t.name, e.key) + "\n";
    }
  }
  return out;
}

// Steps in order: format, resolve links, take the mode, clear stale temporaries, write, sync,
// rename, sync the directory.
void WriteFormFile(const std::string& path, const std::vector<FormTable>& tables) {
  auto fail = [&](const std::string& reason) -> FormFileError {
    return FormFileError(path, 0, "cannot save: " + reason);
  };
  std::string text;
  try {
    text = FormatForm(tables);  // fails before the file is touched
  } catch (const std::invalid_argument& e) {
    throw fail(e.what());
  }

  // The file the save replaces: where path leads, every symbolic link
  // followed, so that the links stay and their target gets the new form.
  const std::string target = FinalTarget(path);
  struct stat existing {};
  mode_t mode = 0;
  // A directory, FIFO or other non-regular target is refused, not replaced.
  if (stat(target.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      throw fail(target + " is " + toml_file::FileKind(existing.st_mode) + ", not a regular file");
    }
    mode = existing.st_mode & 07777;  // a replaced file keeps its permissions
  } else {
    // umask can only be read by setting it, so it is set to 0 and put straight back. A mask of 022
    // gives mode 0644, as a file created normally would get.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  const std::string dir = DirectoryOf(target);
  RemoveEndedSaves(target);
  // The temporary file sits in the target's own directory, so the rename stays within one
  // filesystem.
  TemporaryFile temp(target + std::string(kSaveMark) + std::to_string(getpid()) + "-XXXXXX");
  if (temp.fd() < 0) throw fail(ErrnoText());
  // mkstemp creates the file with mode 0600; this gives it the target's mode.
  if (fchmod(temp.fd(), mode) != 0) throw fail(ErrnoText());
  // Loops over partial writes and retries when a signal interrupts a write.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(temp.fd(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(ErrnoText());
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the renamed file already holds the whole text. If
  // fsync fails, the descriptor is still open and the destructor closes it.
  if (fsync(temp.fd()) != 0 || !temp.Close()) throw fail(ErrnoText());
  // rename replaces the target in one step, so a reader sees either the old form or the new one.
  if (rename(temp.path().c_str(), target.c_str()) != 0) throw fail(ErrnoText());
  temp.Renamed();
  // The rename itself reaches the disk with the directory.
  const int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the directory is ignored, because the new form is already in place.
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

}  // namespace kepdmx
