/*
 * Maps the control's member table onto its C++ accessors. FindMember looks a name up in any letter
 * case, and ParseArgument turns a typed token into a Boolean, 32-bit integer, double or text.
 * Invoke checks the argument count, pads left-out optional arguments with their defaults and
 * reaches the matching getter, setter or method through switches on the member's dispatch id.
 * Signature prints a member's call shape for usage errors.
 */
#include "dispatch.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host_error.h"

namespace dmxhost {
namespace {

using kepdmx::PropertyValue;
using kepdmx::ValueType;

// Used as case labels below, so it must be a constant expression and each name is resolved at
// compile time.
constexpr std::int32_t Id(std::string_view name) {
  return kepdmx::FindDmxMember(name)->dispId;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// kNone gives an empty name; Signature never prints it as a result type.
std::string_view TypeName(ValueType type) {
  switch (type) {
    case ValueType::kByte:
      return "byte";
    case ValueType::kInteger:
      return "integer";
    case ValueType::kBoolean:
      return "Boolean";
    case ValueType::kSingle:
      return "single";
    case ValueType::kText:
      return "text";
    case ValueType::kNone:
      break;
  }
  return "";
}

std::uint8_t Byte(const PropertyValue& v) {
  return kepdmx::PropertyToByte(v);
}
std::int16_t Integer(const PropertyValue& v) {
  return kepdmx::PropertyToInteger(v);
}
kepdmx::Bool16 Boolean(const PropertyValue& v) {
  return kepdmx::PropertyToBoolean(v);
}

// An id missing from this switch ends in HostError rather than a default value; the same holds for
// SetProperty and CallMethod.
PropertyValue GetProperty(kepdmx::DMX& dmx, std::int32_t id) {
  switch (id) {
    case Id("Enabled"):
      return dmx.Enabled();
    case Id("Channels"):
      return dmx.Channels();
    case Id("Startsync"):
      return dmx.Startsync();
    case Id("Startbyte"):
      return dmx.Startbyte();
    case Id("IdleTime"):
      return dmx.IdleTime();
    case Id("Softrepeat"):
      return dmx.Softrepeat();
    case Id("Interdigit_Time"):
      return dmx.Interdigit_Time();
    case Id("IntervalTime"):
      return dmx.IntervalTime();
    case Id("Automatic_Init"):
      return dmx.Automatic_Init();
  }
  throw HostError("no property with id " + std::to_string(id));
}

void SetProperty(kepdmx::DMX& dmx, std::int32_t id, const PropertyValue& v) {
  switch (id) {
    case Id("Enabled"):
      return dmx.Enabled(Boolean(v));
    case Id("Channels"):
      return dmx.Channels(Integer(v));
    case Id("Startsync"):
      return dmx.Startsync(Byte(v));
    case Id("Startbyte"):
      return dmx.Startbyte(Byte(v));
    case Id("IdleTime"):
      return dmx.IdleTime(Byte(v));
    case Id("Softrepeat"):
      return dmx.Softrepeat(Boolean(v));
    case Id("Interdigit_Time"):
      return dmx.Interdigit_Time(Byte(v));
    case Id("IntervalTime"):
      return dmx.IntervalTime(Integer(v));
    case Id("Automatic_Init"):
      return dmx.Automatic_Init(Boolean(v));
  }
  throw HostError("no property with id " + std::to_string(id));
}

PropertyValue CallMethod(kepdmx::DMX& dmx, std::int32_t id, const std::vector<PropertyValue>& a) {
  switch (id) {
    case Id("Autoinit"):
      dmx.Autoinit();
      return {};
    case Id("FindCards"):
      dmx.FindCards();
      return {};
    case Id("Send"):
      // Indexes the arguments unchecked, relying on Invoke to pad them to the member's full
      // argument count.
      return dmx.Send(Byte(a[0]), Integer(a[1]), Byte(a[2]));
    case Id("Receive"):
      return dmx.Receive(Byte(a[0]), Integer(a[1]));
    case Id("DeviceName"):
      return dmx.DeviceName(Byte(a[0]));
    case Id("UniversesAvailable"):
      return dmx.UniversesAvailable();
    case Id("DeviceAdr"):
      return dmx.DeviceAdr(Byte(a[0]));
    case Id("WinSysPath"):
      return dmx.WinSysPath();
    case Id("InitCard"):
      dmx.InitCard(Byte(a[0]));
      return {};
    case Id("PackageLength"):
      return dmx.PackageLength();
  }
  throw HostError("no method with id " + std::to_string(id));
}

}  // namespace

std::optional<kepdmx::MemberInfo> FindMember(std::string_view name) {
  for (const auto& m : kepdmx::kDmxMembers) {
    if (SameLetters(m.name, name)) return m;
  }
  return std::nullopt;
}

PropertyValue ParseArgument(std::string_view token) {
  // Boolean words are tested first, so True is never returned as text.
  if (SameLetters(token, "True")) return kepdmx::kTrue;
  if (SameLetters(token, "False")) return kepdmx::kFalse;
  const std::string text(token);
  // Decimal notation only: no blanks, hexadecimal, infinities or NaNs.
  const bool decimal = !text.empty() &&
                       text.find_first_not_of("0123456789+-.eE") == std::string::npos &&
                       text.find_first_of("0123456789") != std::string::npos;
  if (decimal) {
    errno = 0;
    char* end = nullptr;
    // Base 10 is given explicitly, so 010 reads as ten rather than as octal.
    const long long whole = std::strtoll(text.c_str(), &end, 10);
    // 12 returns here as an integer; 3000000000 parses but exceeds 32 bits and becomes a double;
    // 1.5 stops at the dot and falls through to strtod.
    if (*end == '\0' && errno == 0) {
      if (whole >= std::numeric_limits<std::int32_t>::min() &&
          whole <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(whole);
      }
      return static_cast<double>(whole);
    }
    errno = 0;
    // 99999999999999999999 overflows strtoll (ERANGE) but strtod reads it as a finite 1e20; 1e999
    // overflows strtod too and is returned as text.
    const double number = std::strtod(text.c_str(), &end);
    if (*end == '\0' && errno == 0 && std::isfinite(number)) return number;
  }
  // Also reached by tokens such as 1-2 that use only number characters but parse as neither.
  return text;
}

PropertyValue Invoke(kepdmx::DMX& dmx, const kepdmx::MemberInfo& member,
                     const std::vector<PropertyValue>& arguments) {
  if (member.isProperty) {
    // No argument reads, one sets, and any more is an error.
    if (arguments.empty()) return GetProperty(dmx, member.dispId);
    if (arguments.size() == 1) {
      SetProperty(dmx, member.dispId, arguments[0]);
      return {};
    }
    throw HostError(std::string(member.name) + " takes one value to set");
  }
  int required = 0;
  // required is one past the last non-optional argument, so an optional argument before a required
  // one must still be given. With three arguments and only the last optional, required is 2, so 2
  // or 3 may be given.
  for (int i = 0; i < member.argumentCount; ++i) {
    if (!member.arguments[static_cast<std::size_t>(i)].optional) required = i + 1;
  }
  const auto given = static_cast<int>(arguments.size());
  if (given < required || given > member.argumentCount) {
    throw HostError("usage: " + Signature(member));
  }
  std::vector<PropertyValue> full = arguments;
  // Given 2 of 3, the third is appended from its default.
  for (int i = given; i < member.argumentCount; ++i) {
    full.emplace_back(member.arguments[static_cast<std::size_t>(i)].defaultValue);
  }
  return CallMethod(dmx, member.dispId, full);
}

std::string Signature(const kepdmx::MemberInfo& member) {
  std::string s(member.name);
  if (member.isProperty) {
    // A property prints as, e.g., Channels [= integer].
    return s + " [= " + std::string(TypeName(member.type)) + "]";
  }
  for (int i = 0; i < member.argumentCount; ++i) {
    const auto& a = member.arguments[static_cast<std::size_t>(i)];
    std::string arg =
        std::string(a.name) + (a.byReference ? "&" : "") + ":" + std::string(TypeName(a.type));
    if (a.optional) arg = "[" + arg + "=" + std::to_string(a.defaultValue) + "]";
    s += " " + arg;
  }
  // Methods without a result (kNone) get no arrow.
  if (member.type != ValueType::kNone) s += " -> " + std::string(TypeName(member.type));
  return s;
}

}  // namespace dmxhost
