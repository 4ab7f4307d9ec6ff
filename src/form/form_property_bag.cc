/*
 * Lets a control read and write its properties against one form table, recording each read's key
 * and source line for the host's error messages.
 */
#include "kepdmx/form_property_bag.h"

namespace kepdmx {

PropertyValue FormPropertyBag::ReadProperty(std::string_view key, const PropertyValue& fallback) {
  const FormEntry* entry = table_.Find(key);
  // A key that is missing records the table's own line instead.
  lastRead_ = Read{std::string(key), entry != nullptr ? entry->line : table_.line};
  return entry != nullptr ? entry->value : fallback;
}

void FormPropertyBag::WriteProperty(std::string_view key, const PropertyValue& value,
                                    const PropertyValue&) {
  for (auto& e : table_.entries) {
    if (e.key == key) {
      e.value = value;
      return;
    }
  }
  table_.entries.push_back({std::string(key), value, 0});
}

}  // namespace kepdmx
