// IPv4 addresses and UDP endpoints as the network bridge and its configuration
// use them: held in host byte order, written as dotted quads. IPv6 addresses
// (E1.31 only) are held as their 16 bytes, written as RFC 5952 text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kepdmx33 {

struct Ipv4Address {
  std::uint32_t value = 0;  // host byte order: 127.0.0.1 is 0x7F000001
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// An IPv4 network: an address and its mask, as an interface holds them.
struct Ipv4Network {
  Ipv4Address address;
  Ipv4Address mask;  // 255.255.255.0 is 0xFFFFFF00
  bool Contains(Ipv4Address other) const {
    return ((other.value ^ address.value) & mask.value) == 0;
  }
  // Its directed broadcast address: every host bit set.
  Ipv4Address Broadcast() const { return {address.value | ~mask.value}; }
  friend bool operator==(const Ipv4Network&, const Ipv4Network&) = default;
};

struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};  // in network order: ::1 ends with 1
  bool IsMulticast() const { return bytes[0] == 0xFF; }
  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

// An IPv4 endpoint, or an IPv6 one when v6 holds its address (address is then
// 0.0.0.0).
struct Endpoint {
  Ipv4Address address;
  std::uint16_t port = 0;
  std::optional<Ipv6Address> v6 = std::nullopt;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// A dotted quad of four decimal numbers 0..255, no leading zeros beyond "0",
// nothing before or after; nullopt for anything else.
std::optional<Ipv4Address> ParseIpv4(std::string_view text);
std::string FormatIpv4(Ipv4Address address);
// "a.b.c.d:port", or "[v6]:port"
std::string FormatEndpoint(const Endpoint& endpoint);

// An IPv6 address in its text forms ("::1", "ff18::8300:7", without a zone
// or prefix length); nullopt for anything else, an IPv4 address too.
std::optional<Ipv6Address> ParseIpv6(std::string_view text);
// The shortest form: "ff18::8300:7".
std::string FormatIpv6(const Ipv6Address& address);

}  // namespace kepdmx33
