// The user that owns the other end of a loopback TCP connection, read from
// the system: the bridge refuses programs of other users on the same machine.
// Linux reads the kernel's socket table (posix/), Windows the TCP table's
// owning process and that process's token (win/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/bridge/Admission.h"

namespace tessor::bridge {

// Addresses in host order. local is the bridge's side (127.0.0.1:port),
// peer the connecting side. Answers the user of the socket whose local end
// is the peer address and whose remote end is the bridge's, or nothing when
// it cannot be told: the peer has gone, it is not on this machine, or the
// system does not say (Wine names no owning process).
std::optional<UserId> PeerUser(uint32_t localAddr, uint16_t localPort, uint32_t peerAddr, uint16_t peerPort);

// A local user by name; nothing when there is no such user.
std::optional<UserId> UserByName(const std::string& name);

// The user the bridge runs as (Linux: the effective uid).
UserId OwnUser();

}  // namespace tessor::bridge
