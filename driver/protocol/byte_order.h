// Network byte order (high byte first) for the packet codecs. Callers check
// that at + the field's size lies inside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kepdmx33 {

inline void Put16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

inline void Put32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
  Put16(out, at, static_cast<std::uint16_t>(value >> 16));
  Put16(out, at + 2, static_cast<std::uint16_t>(value));
}

inline std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

inline std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(in, at)) << 16 | Get16(in, at + 2);
}

}  // namespace kepdmx33
