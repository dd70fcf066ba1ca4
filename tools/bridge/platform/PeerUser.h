// The user that owns the other end of a loopback TCP connection, read from
// the kernel: the bridge refuses programs of other users on the same machine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessor::bridge {

// Addresses in host order. local is the bridge's side (127.0.0.1:port),
// peer the connecting side. Answers the uid of the socket whose local end is
// the peer address and whose remote end is the bridge's, or nothing when no
// such socket is found (the peer has gone, or it is not on this machine).
// Tries sock_diag netlink first and falls back to /proc/net/tcp and tcp6.
std::optional<uid_t> PeerUser(uint32_t localAddr, uint16_t localPort, uint32_t peerAddr, uint16_t peerPort);

// The uid of a local user by name, from the password database; nothing when
// there is no such user.
std::optional<uid_t> UserByName(const std::string& name);

}  // namespace tessor::bridge
