// IPv4 addresses and UDP endpoints as the network bridge and its configuration
// use them: held in host byte order, written as dotted quads.
#pragma once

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

struct Endpoint {
  Ipv4Address address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// A dotted quad of four decimal numbers 0..255, no leading zeros beyond "0",
// nothing before or after; nullopt for anything else.
std::optional<Ipv4Address> ParseIpv4(std::string_view text);
std::string FormatIpv4(Ipv4Address address);
// "a.b.c.d:port"
std::string FormatEndpoint(const Endpoint& endpoint);

}  // namespace kepdmx33
