// Calls into the control by name through its member table: arguments as typed
// at the prompt are converted to the member's argument types, optional ones
// left out take their defaults, and the result comes back as a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kepdmx/dmx.h"
#include "kepdmx/dmx_interface.h"
#include "kepdmx/property_value.h"

namespace dmxhost {

// The member with that name, in any letter case.
std::optional<kepdmx::MemberInfo> FindMember(std::string_view name);

// A typed argument: True or False (any case) a Boolean, a whole number an integer
// (a double beyond 32 bits), a decimal number a double, anything else text.
kepdmx::PropertyValue ParseArgument(std::string_view token);

// Calls a method with its arguments, or reads a property (no argument) or sets
// it (one argument). Arguments are converted as a load converts stored values.
// Returns the result; empty for a method without one and for a setter.
// Errors: kepdmx::Error 6 or 13 from a conversion, whatever the member raises;
// HostError for a wrong number of arguments.
kepdmx::PropertyValue Invoke(kepdmx::DMX& dmx, const kepdmx::MemberInfo& member,
                             const std::vector<kepdmx::PropertyValue>& arguments);

// "Send Universe& Channel& [Wert&=0] -> byte": & marks an argument passed by
// reference, brackets an optional one with its default.
std::string Signature(const kepdmx::MemberInfo& member);

}  // namespace dmxhost
