/*
 * Reads and writes form files, which are TOML with one [NAME] table per instance and each key a
 * stored property from kDmxMembers. ParseForm rejects anything else with a FormFileError that
 * names path:line, turns each scalar into a kepdmx::PropertyValue, and keeps tables and entries in
 * file order. FormatForm turns them back into TOML text, and WriteFormFile puts that text in place
 * through a synced temporary file and a rename.
 */
#include "form_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "kepdmx/dmx_interface.h"

namespace dmxhost {
namespace {

// A line of 0 or less names no place in the file, as for open, read and save errors, so the
// message starts with the bare path.
std::string Where(const std::string& path, int line) {
  return line > 0 ? path + ":" + std::to_string(line) : path;
}

int LineOf(const toml::source_region& region) {
  return static_cast<int>(region.begin.line);
}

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

// Integers take the narrowest of int16 and int32 that holds them: 300 stays int16, 70000 becomes
// int32, and 5000000000 falls to a double. ReadTable lets only booleans, integers, floats and
// strings through, so the last branch always has a string.
kepdmx::PropertyValue ToValue(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return kepdmx::Bool16(b->get());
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

FormTable ReadTable(const std::string& name, const toml::table& table, int line,
                    const std::string& path) {
  FormTable form{name, line, {}};
  for (const auto& [key, node] : table) {
    // Uses the key's own line when the parser recorded one, else its value's line; that line
    // labels errors and orders the entries.
    const int keyLine = LineOf(key.source()) > 0 ? LineOf(key.source()) : LineOf(node.source());
    const auto& names = StoredPropertyNames();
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
  // Stable sorting by line puts the entries in the order they stand in the file, whatever order
  // the table iterates in.
  std::stable_sort(form.entries.begin(), form.entries.end(),
                   [](const FormEntry& a, const FormEntry& b) { return a.line < b.line; });
  return form;
}

// A TOML bare key is one or more ASCII letters, digits, underscores or dashes; anything else, the
// empty key included, is written quoted.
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

template <typename F>
std::string FloatText(F v) {
  char buf[64];
  // Without a format, to_chars writes the shortest text that reads back to the same value, so 2.0
  // comes out as "2" and gets ".0" added; exponents, inf and nan hold e, n or i and are left as
  // they are.
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, result.ptr);
  // TOML tells a float from an integer by its point or exponent.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

std::string ValueText(const kepdmx::PropertyValue& value, const std::string& name,
                      const std::string& key) {
  // Each alternative of the value picks its TOML form; an empty value throws with its table and
  // key.
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          throw HostError("[" + name + "] " + key + ": an empty value cannot be stored");
        } else if constexpr (std::is_same_v<T, kepdmx::Bool16>) {
          // A raw value other than True or False is kept as the number it is.
          if (x == kepdmx::kTrue) return "true";
          if (x == kepdmx::kFalse) return "false";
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

std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

// Linear search in which the first entry with the key wins; nullptr means the table lacks the key.
const FormEntry* FormTable::Find(std::string_view key) const {
  for (const auto& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

FormFileError::FormFileError(const std::string& path, int line, const std::string& message)
    : HostError(Where(path, line) + ": " + message) {}

const std::vector<std::string_view>& StoredPropertyNames() {
  // Built on the first call and kept for the process, in kDmxMembers order, from the members
  // marked as properties.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& m : kepdmx::kDmxMembers) {
      if (m.isProperty) v.push_back(m.name);
    }
    return v;
  }();
  return names;
}

std::vector<FormTable> ParseForm(std::string_view text, const std::string& path) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw FormFileError(path, LineOf(e.source()), std::string(e.description()));
  }
  std::vector<FormTable> tables;
  // Every top-level entry must be a [NAME] table; arrays, [[NAME]] ones included, and key-value
  // pairs above the first table are rejected with their line.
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
  // Binary mode reads the bytes unchanged; errno from the failed open or read gives the reason
  // text.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormFileError(path, 0, "cannot open: " + ErrnoText());
  std::ostringstream text;
  text << in.rdbuf();
  // Only bad() counts as a read failure; an empty file reads as empty text and parses to no
  // tables.
  if (in.bad()) throw FormFileError(path, 0, "cannot read: " + ErrnoText());
  return ParseForm(text.str(), path);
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

void WriteFormFile(const std::string& path, const std::vector<FormTable>& tables) {
  const std::string text = FormatForm(tables);  // fails before the file is touched

  // mkstemp fills in the X's in place and creates the temporary file beside the target, so the
  // rename below stays on one filesystem.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw FormFileError(path, 0, "cannot save: " + ErrnoText());
  // Takes errno before close and unlink can change it, removes the temporary file, and throws with
  // the saved reason.
  auto fail = [&](const std::string& what) {
    const std::string reason = ErrnoText();
    close(fd);
    unlink(temp.c_str());
    throw FormFileError(path, 0, what + ": " + reason);
  };

  // A replaced file keeps its permissions; a new one gets the usual ones.
  struct stat existing {};
  mode_t mode = 0;
  if (stat(path.c_str(), &existing) == 0) {
    // 07777 keeps the permission, setuid, setgid and sticky bits of st_mode and drops its
    // file-type bits.
    mode = existing.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is set to 0 and put back at once; a mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) fail("cannot save");

  // write may take fewer bytes than asked, so the loop goes on from done; EINTR retries the same
  // write.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot save");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename makes the name point at it.
  if (fsync(fd) != 0) fail("cannot save");
  // close releases fd even when it reports an error, so this path unlinks and throws by itself
  // instead of calling fail, which would close fd again.
  if (close(fd) != 0) {
    const std::string reason = ErrnoText();
    unlink(temp.c_str());
    throw FormFileError(path, 0, "cannot save: " + reason);
  }
  // rename swaps the file in one step, so a reader sees either the old text or the new text.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = ErrnoText();
    unlink(temp.c_str());
    throw FormFileError(path, 0, "cannot save: " + reason);
  }
  // The rename itself reaches the disk with the directory.
  const auto slash = path.rfind('/');
  // A bare file name saves into the current directory; otherwise dir keeps its trailing slash,
  // which open accepts.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // Syncing the directory is best effort: a failure to open or sync it does not fail the save.
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

}  // namespace dmxhost
