/*
 * Turns SLOTS@LEVEL items into a slot range with a level, and a list of them into a level per
 * channel. ParseSlotLevels calls ParseSlotLevel for each item. That splits the item at its '@' and
 * passes the parts to SlotNumber and Level. Each of those throws HostError, and ParseSlotLevel
 * rethrows it led by the whole item.
 */
#include "slot_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host_error.h"

namespace dmxhost {
namespace {

// Lowercases only a's letters, so b must already be lowercase; different lengths never match.
bool SameWord(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
  });
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of digits only; a long one stands for a number beyond any range.
long Digits(std::string_view s) {
  // Takes AllDigits input: leading zeros are skipped ("0007" gives 7), and all zeros gives 0.
  const auto first = s.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  // More than nine significant digits, such as "1234567890", gives 999999999, which fails both the
  // slot and the level range checks.
  if (s.size() - first > 9) return 999999999;
  return std::strtol(std::string(s.substr(first)).c_str(), nullptr, 10);
}

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

int SlotNumber(std::string_view word) {
  if (!AllDigits(word)) {
    throw HostError(Quoted(word) + " is not a slot (1..512, A-B or *)");
  }
  const long slot = Digits(word);
  if (slot < 1 || slot > kSlots) {
    throw HostError("slot " + std::string(word) + " is out of 1..512");
  }
  return static_cast<int>(slot);
}

std::uint8_t Level(std::string_view word) {
  if (SameWord(word, "full")) return 255;
  if (SameWord(word, "off")) return 0;
  if (!word.empty() && word.back() == '%') {
    const std::string_view number = word.substr(0, word.size() - 1);
    const auto dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    // "50%" has no dot and so no fraction. ".5%" has an empty whole part and "5.%" an empty
    // fraction, and the next check rejects both.
    const std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
    if (!AllDigits(whole) || (dot != std::string_view::npos && !AllDigits(fraction))) {
      throw HostError(Quoted(word) + " is not a level (0..255, NN%, full or off)");
    }
    const double percent = std::strtod(std::string(number).c_str(), nullptr);
    if (Digits(whole) > 100 || percent > 100) {
      throw HostError("level " + std::string(word) + " is out of 0..100%");
    }
    // 50% gives 50 * 255 / 100 = 127.5, which lround takes to 128.
    return static_cast<std::uint8_t>(std::lround(percent * 255 / 100));
  }
  if (!AllDigits(word)) {
    throw HostError(Quoted(word) + " is not a level (0..255, NN%, full or off)");
  }
  const long level = Digits(word);
  if (level > 255) throw HostError("level " + std::string(word) + " is out of 0..255");
  return static_cast<std::uint8_t>(level);
}

}  // namespace

int ParseSlot(std::string_view word) {
  return SlotNumber(word);
}

SlotLevel ParseSlotLevel(std::string_view item) {
  const auto at = item.find('@');
  // Exactly one '@', with text on both sides of it.
  if (at == std::string_view::npos || at == 0 || at + 1 == item.size() ||
      item.find('@', at + 1) != std::string_view::npos) {
    // Thrown outside the try, so this message is not led by the item a second time.
    throw HostError(Quoted(item) + " is not SLOTS@LEVEL (such as 1-10@255 or 5@50%)");
  }
  try {
    const std::string_view slots = item.substr(0, at);
    SlotLevel result;
    result.level = Level(item.substr(at + 1));
    if (slots == "*" || SameWord(slots, "all")) {
      result.first = 1;
      result.last = kSlots;
    } else if (const auto dash = slots.find('-'); dash != std::string_view::npos) {
      result.first = SlotNumber(slots.substr(0, dash));
      result.last = SlotNumber(slots.substr(dash + 1));
      if (result.last < result.first) {
        throw HostError("the range " + std::string(slots) + " runs backwards");
      }
    } else {
      result.first = result.last = SlotNumber(slots);
    }
    return result;
  } catch (const HostError& error) {
    // For example "0@5" fails as "0@5: slot 0 is out of 1..512".
    throw HostError(std::string(item) + ": " + error.what());
  }
}

SlotTargets ParseSlotLevels(std::span<const std::string> items) {
  if (items.empty()) throw HostError("no SLOTS@LEVEL given");
  SlotTargets targets;
  for (const std::string& item : items) {
    const SlotLevel s = ParseSlotLevel(item);
    for (int slot = s.first; slot <= s.last; ++slot) {
      // Slot 1 goes to index 0; a later item overwrites an earlier one's level.
      targets[static_cast<std::size_t>(slot - 1)] = s.level;
    }
  }
  return targets;
}

int CountSlots(const SlotTargets& targets) {
  // Counts slots set to any level, 0 included.
  return static_cast<int>(
      std::count_if(targets.begin(), targets.end(), [](const auto& t) { return t.has_value(); }));
}

}  // namespace dmxhost
