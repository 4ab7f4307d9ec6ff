// The form file: the stored property sets of a host's DMX instances in TOML,
// one table per instance named after it, one typed value per stored property:
//
//   [DMX1]
//   Enabled = true
//   Channels = 512
//
// Reading checks the whole file before anything is loaded: a syntax error, a
// key outside a table, an unknown key or a value the store cannot hold (array,
// table, date, time) is reported with the file's name and the line. Writing
// replaces the file atomically.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <stdexcept>

#include "kepdmx/export.h"
#include "kepdmx/property_value.h"

namespace kepdmx {

struct FormEntry {
  std::string key;
  PropertyValue value;
  int line = 0;
};

// One instance's stored set.
struct KEPDMX_API FormTable {
  std::string name;
  int line = 0;  // the table's header
  std::vector<FormEntry> entries;

  // The entry under key (exact spelling), or null.
  const FormEntry* Find(std::string_view key) const;
};

// "path:line: message", or "path: message" without a line.
class KEPDMX_API FormFileError : public std::runtime_error {
 public:
  FormFileError(const std::string& path, int line, const std::string& message);
};

// The names a host gives its instances, which name the tables: letters, digits,
// '_' and '-', so that each stands as a TOML bare key and can be typed before a
// member (NAME.Send). kInstanceNameRule says so, for error messages.
KEPDMX_API bool IsInstanceName(std::string_view name);
inline constexpr std::string_view kInstanceNameRule = "a name takes letters, digits, _ and -";

// The names of the stored properties, in the order a save writes them.
KEPDMX_API const std::vector<std::string_view>& StoredPropertyNames();

// The tables of a form in the order they stand in the text. A boolean becomes a
// Boolean, an integer an integer (16 bits when it fits, else 32, else a double),
// a float a double and a string text. Errors: FormFileError naming path.
KEPDMX_API std::vector<FormTable> ParseForm(std::string_view text, const std::string& path);
KEPDMX_API std::vector<FormTable> ReadFormFile(const std::string& path);

// The form as TOML text, each table's entries in their order. Errors:
// std::invalid_argument for an entry without a value.
KEPDMX_API std::string FormatForm(const std::vector<FormTable>& tables);

// Writes a temporary file beside path, flushes it to disk and renames it over
// path, so that path holds either the old form or the whole new one. Errors:
// FormFileError; the temporary file is removed then.
KEPDMX_API void WriteFormFile(const std::string& path, const std::vector<FormTable>& tables);

}  // namespace kepdmx
