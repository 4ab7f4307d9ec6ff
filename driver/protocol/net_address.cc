/*
 * Converts IPv4 addresses between host-order integers and dotted-quad text by hand, and IPv6
 * addresses between their 16 bytes and text through inet_pton and inet_ntop.
 */
#include "protocol/net_address.h"

#include <arpa/inet.h>

#include <array>

namespace kepdmx33 {

std::optional<Ipv4Address> ParseIpv4(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t begin = at;
    std::uint32_t number = 0;
    // At most three digits are taken per part, so "1234" stops after "123" and then fails because
    // the '4' is neither a dot nor the end.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3) {
      number = number * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - begin;
    if (digits == 0 || number > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    value = (value << 8) | number;
  }
  if (at != text.size()) return std::nullopt;
  return Ipv4Address{value};
}

std::string FormatIpv4(Ipv4Address address) {
  const std::uint32_t v = address.value;
  return std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 0xFF) + '.' +
         std::to_string((v >> 8) & 0xFF) + '.' + std::to_string(v & 0xFF);
}

std::string FormatEndpoint(const Endpoint& endpoint) {
  if (endpoint.v6) return '[' + FormatIpv6(*endpoint.v6) + "]:" + std::to_string(endpoint.port);
  return FormatIpv4(endpoint.address) + ':' + std::to_string(endpoint.port);
}

std::optional<Ipv6Address> ParseIpv6(std::string_view text) {
  // inet_pton takes a C string; no IPv6 text is longer than this.
  constexpr std::size_t kLongest = 45;
  // Text without a colon is refused before the call, so a dotted quad never reaches inet_pton; the
  // copy below supplies the NUL that inet_pton needs.
  if (text.empty() || text.size() > kLongest || text.find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string terminated(text);
  Ipv6Address address;
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

std::string FormatIpv6(const Ipv6Address& address) {
  // INET6_ADDRSTRLEN holds the longest text with its NUL, and the zeroed array ends whatever is
  // written as a C string.
  std::array<char, INET6_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET6, address.bytes.data(), text.data(), text.size());
  return text.data();
}

}  // namespace kepdmx33
