// The property bag the host hands to a control's load and save handlers: one
// table of the form file. A read returns the stored value as typed in the file,
// or the fallback when the key is absent; a write puts the value under its key,
// in the order of the writes.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kepdmx/export.h"
#include "kepdmx/form_file.h"
#include "kepdmx/host_site.h"

namespace kepdmx {

class KEPDMX_API FormPropertyBag final : public PropertyBag {
 public:
  explicit FormPropertyBag(FormTable table) : table_(std::move(table)) {}

  // Errors: none.
  PropertyValue ReadProperty(std::string_view key, const PropertyValue& fallback) override;
  // Every value is kept, also one equal to the fallback. Errors: none.
  void WriteProperty(std::string_view key, const PropertyValue& value,
                     const PropertyValue& fallback) override;

  const FormTable& table() const noexcept { return table_; }

  // The key read last and its line in the file (the table's line when the key
  // is absent), so that a failing load can name where it stopped.
  struct Read {
    std::string key;
    int line = 0;
  };
  const std::optional<Read>& lastRead() const noexcept { return lastRead_; }

 private:
  FormTable table_;
  std::optional<Read> lastRead_;
};

}  // namespace kepdmx
