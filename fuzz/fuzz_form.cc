// A dmxhost form file from anywhere: it is read or refused with a
// FormFileError, and what is read holds only stored properties.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kepdmx/form_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto& names = kepdmx::StoredPropertyNames();
    for (const kepdmx::FormTable& table : kepdmx::ParseForm(text, "fuzz.toml")) {
      for (const kepdmx::FormEntry& entry : table.entries) {
        if (std::find(names.begin(), names.end(), entry.key) == names.end()) std::abort();
        if (entry.value.valueless_by_exception()) std::abort();
      }
    }
  } catch (const kepdmx::FormFileError&) {
    // A refusal names the file and line; that is all a bad form gets.
  }
  return 0;
}
