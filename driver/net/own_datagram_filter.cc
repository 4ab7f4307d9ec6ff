#include "net/own_datagram_filter.h"

#include <cstdint>

namespace kepdmx33 {

namespace {

constexpr std::uint32_t kAccept = 0xFFFFFFFF;  // the whole datagram
constexpr std::uint32_t kDrop = 0;
// Where the IPv4 source address lies, seen from the UDP header.
constexpr std::uint32_t kIpSource = static_cast<std::uint32_t>(SKF_NET_OFF + 12);
constexpr std::uint32_t kUdpSourcePort = 0;

sock_filter Statement(std::uint16_t code, std::uint32_t k) {
  return {code, 0, 0, k};
}

sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
  return {code, ifTrue, ifFalse, k};
}

// Drops when A (a source address) is address: the next instruction drops, the
// one after goes on.
void DropIfEqual(std::vector<sock_filter>& program, std::uint32_t address) {
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, address, 0, 1));
  program.push_back(Statement(BPF_RET | BPF_K, kDrop));
}

}  // namespace

std::vector<sock_filter> OwnDatagramFilter(std::span<const Endpoint> own,
                                           std::span<const Ipv4Address> localAddresses) {
  std::vector<sock_filter> program;
  for (const Endpoint& socket : own) {
    if (socket.v6) continue;
    // Another port jumps over this socket's address test, whose length is
    // known only once it is written: the jump is filled in after it.
    program.push_back(Statement(BPF_LD | BPF_H | BPF_ABS, kUdpSourcePort));
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, socket.port, 1, 0));
    const std::size_t skip = program.size();
    program.push_back(Statement(BPF_JMP | BPF_JA, 0));
    program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, kIpSource));
    if (socket.address.value != 0) {
      DropIfEqual(program, socket.address.value);
    } else {
      // 127.0.0.0/8: from 0x7F000000 up to, not including, 0x80000000.
      program.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, 0x7F000000, 0, 2));
      program.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, 0x80000000, 1, 0));
      program.push_back(Statement(BPF_RET | BPF_K, kDrop));
      for (const Ipv4Address address : localAddresses) DropIfEqual(program, address.value);
    }
    program[skip].k = static_cast<std::uint32_t>(program.size() - skip - 1);
  }
  program.push_back(Statement(BPF_RET | BPF_K, kAccept));
  return program;
}

}  // namespace kepdmx33
