// A property bag in memory that records the order of writes and reads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kepdmx/host_site.h"

namespace kepdmx::test {

class MemoryBag : public PropertyBag {
 public:
  // A missing key gives back the caller's fallback, and the read is logged either way, so tests
  // see reads of unset keys.
  PropertyValue ReadProperty(std::string_view key, const PropertyValue& fallback) override {
    reads.emplace_back(key);
    auto it = values.find(std::string(key));
    return it == values.end() ? fallback : it->second;
  }
  void WriteProperty(std::string_view key, const PropertyValue& value,
                     const PropertyValue& fallback) override {
    // Each write is appended to order, repeats included, while values and fallbacks keep only the
    // latest per key.
    order.emplace_back(key);
    values[std::string(key)] = value;
    fallbacks[std::string(key)] = fallback;
  }

  std::map<std::string, PropertyValue> values;
  std::map<std::string, PropertyValue> fallbacks;
  std::vector<std::string> order;
  std::vector<std::string> reads;
};

}  // namespace kepdmx::test
