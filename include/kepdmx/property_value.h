// A value of the stored property set: empty, Boolean, byte, integer, long,
// single, double or text, with the conversions a load applies.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "kepdmx/bool16.h"
#include "kepdmx/export.h"

namespace kepdmx {

using PropertyValue = std::variant<std::monostate, Bool16, std::uint8_t, std::int16_t, std::int32_t,
                                   float, double, std::string>;

// Load conversions. A number becomes the target type (a fraction to the nearest
// whole number, a half to the even one; outside the range: error 6). A Boolean
// target takes 0 as False and any other number as True; a stored Boolean gives -1
// or 0 to a numeric target. Anything that is not a number nor a truth value
// (empty, text that does not read as one) fails with error 13.
KEPDMX_API Bool16 PropertyToBoolean(const PropertyValue& v);
KEPDMX_API std::uint8_t PropertyToByte(const PropertyValue& v);
KEPDMX_API std::int16_t PropertyToInteger(const PropertyValue& v);

// The value as text, for hosts that show or store it ("True", "512", ...).
KEPDMX_API std::string PropertyToText(const PropertyValue& v);

}  // namespace kepdmx
