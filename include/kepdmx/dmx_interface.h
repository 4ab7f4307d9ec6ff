// The dispatch interface of DMX: its members in interface order with their
// dispatch ids, argument types, passing modes, optional arguments and defaults.
// Hosts that call the control by name (dmxhost) dispatch through this table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kepdmx/export.h"

namespace kepdmx {

enum class ValueType { kNone, kByte, kInteger, kBoolean, kSingle, kText };

struct ArgumentInfo {
  std::string_view name;
  ValueType type = ValueType::kNone;
  bool byReference = false;
  bool optional = false;
  std::int32_t defaultValue = 0;  // when optional and left out
};

struct MemberInfo {
  std::string_view name;
  std::int32_t dispId = 0;
  bool isProperty = false;            // properties have a getter and a setter of `type`
  ValueType type = ValueType::kNone;  // result of a method, value of a property
  std::array<ArgumentInfo, 3> arguments{};
  int argumentCount = 0;
  std::string_view helpText;  // shown by property browsers
};

// One row per member: kept out of the formatter, which would spread each over lines.
// clang-format off
inline constexpr std::array<MemberInfo, 19> kDmxMembers{{
    {"Autoinit", 1, false, ValueType::kNone, {}, 0, {}},
    {"FindCards", 2, false, ValueType::kNone, {}, 0, {}},
    {"Send", 3, false, ValueType::kByte,
     {{{"Universe", ValueType::kByte, true, false, 0},
       {"Channel", ValueType::kInteger, true, false, 0},
       {"Wert", ValueType::kByte, true, true, 0}}}, 3, {}},
    {"Receive", 4, false, ValueType::kByte,
     {{{"Universe", ValueType::kByte, true, true, 0},
       {"Channel", ValueType::kInteger, true, true, 0}}}, 2, {}},
    {"DeviceName", 5, false, ValueType::kText,
     {{{"Universe", ValueType::kByte, false, true, 0}}}, 1, {}},
    {"UniversesAvailable", 6, false, ValueType::kByte, {}, 0, {}},
    {"DeviceAdr", 7, false, ValueType::kInteger,
     {{{"Universe", ValueType::kByte, true, true, 0}}}, 1, {}},
    {"WinSysPath", 8, false, ValueType::kText, {}, 0, {}},
    {"InitCard", 9, false, ValueType::kNone,
     {{{"Universe", ValueType::kByte, true, true, 0}}}, 1, {}},
    {"PackageLength", 10, false, ValueType::kSingle, {}, 0, {}},
    {"Enabled", 11, true, ValueType::kBoolean, {}, 0,
     "Gibt einen Wert zurück oder legt diesen Fest, der bestimmt, ob das DMX-Steuerelement auf "
     "vom Benutzer erzeugte Ereignise reagieren soll oder nicht."},
    {"Channels", 12, true, ValueType::kInteger, {}, 0, "Anzahl der Kanäle die gesendet werden"},
    {"Startsync", 13, true, ValueType::kByte, {}, 0,
     "Standart = 88 Die Startsysncronisation  kennzeichnet den beginn einer neuen Übertragung. "
     "Die Zeit für dieses Startbyte muss mindestens 2Byte lang sein, nämlich 88us. Längere "
     "Zeiten sind möglich, reduzieren jedoch den Gesamt-Datendurchsatz."},
    {"Startbyte", 14, true, ValueType::kByte, {}, 0,
     "Standart = 0 Das Startbyte kennzeichnet die Funktion aller Daten, die auf dieses "
     "Startbyte folgen."},
    {"IdleTime", 15, true, ValueType::kByte, {}, 0,
     "Standart = 0 Pause in us nach einer DMX Sendung."},
    {"Softrepeat", 16, true, ValueType::kBoolean, {}, 0,
     " Standart = True Bei False werden die Sendungen von der hardware aus gestartet."},
    {"Interdigit_Time", 17, true, ValueType::kByte, {}, 0, "Pause zwischen den zu sendenen Bytes"},
    {"IntervalTime", 18, true, ValueType::kInteger, {}, 0,
     "Gibt in ms an, in welchem Intervall gesendet wird. Muss grösser sein als die "
     "Gesammtlänge einer DMX Sendung"},
    {"Automatic_Init", 19, true, ValueType::kBoolean, {}, 0, {}},
}};
// clang-format on

// The member with that name (exact spelling), or nothing.
constexpr std::optional<MemberInfo> FindDmxMember(std::string_view name) {
  for (const auto& m : kDmxMembers) {
    if (m.name == name) return m;
  }
  return std::nullopt;
}

}  // namespace kepdmx
