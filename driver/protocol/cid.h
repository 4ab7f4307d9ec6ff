// The component identifier (CID) an E1.31 source sends: a UUID that stays the
// same across runs. A configuration may give one; otherwise it is a name-based
// UUID (version 5, SHA-1) of the machine's identity and the configuration
// file's absolute path, so the same file on the same machine always sends the
// same CID and two files never share one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kepdmx33 {

using Cid = std::array<std::uint8_t, 16>;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in hexadecimal digits of either case;
// nullopt for anything else.
std::optional<Cid> ParseUuid(std::string_view text);
// Lower-case form of the above.
std::string FormatUuid(const Cid& uuid);

// SHA-1 of data, 20 bytes.
std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data);
// The version-5 UUID of name in the namespace.
Cid NameBasedUuid(const Cid& nameSpace, std::string_view name);

// The identity of this machine: the contents of /etc/machine-id (or the D-Bus
// copy of it), or the host name where neither exists.
std::string MachineIdentity();
// The CID of a configuration file: NameBasedUuid of a fixed namespace and
// "<machine identity>\n<absolute path>".
Cid StableCid(std::string_view absolutePath);

}  // namespace kepdmx33
