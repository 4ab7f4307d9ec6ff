// A socket filter that drops, in the kernel, the datagrams our own sending
// sockets sent: the watch for our CID from other sources (cid_watch.h) joins
// the groups we send to, so the system loops every packet we multicast back to
// it, and the receiving thread would wake for each of them only to tell it
// apart (a fifth of the process's CPU in the network benchmark).
//
// The program is classic BPF for an IPv4 UDP socket. The kernel runs it with
// the datagram starting at its UDP header (the source port at offset 0, the
// payload at 8); the IP header lies before that and is read through
// SKF_NET_OFF (the source address at 12). A datagram is dropped when its
// source port is one of our sockets' and it comes from that socket's address,
// or, for a socket bound to any address, from a loopback address or one of
// this machine's: the same test as OutputSockets::SentFrom. Everything else
// passes whole, so a source elsewhere that sends with our CID is still heard.
#pragma once

#include <linux/filter.h>

#include <span>
#include <vector>

#include "protocol/net_address.h"

namespace kepdmx33 {

// The program for our sockets' bound endpoints (IPv6 ones are left out: they
// never reach an IPv4 socket) and this machine's addresses. With no IPv4
// socket it lets every datagram pass.
std::vector<sock_filter> OwnDatagramFilter(std::span<const Endpoint> own,
                                           std::span<const Ipv4Address> localAddresses);

}  // namespace kepdmx33
