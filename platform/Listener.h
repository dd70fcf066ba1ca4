// The serving side of sockets for the simulator: accepting without
// blocking, and an orderly close that does not turn into a reset (a
// deliberate reset is SocketAbort in Socket.h).
#pragma once

#include <cstdint>

namespace tessor::platform {

// The longest accept queue the system allows (SOMAXCONN).
int SocketMaxBacklog();

enum class EAccept {
  kAccepted,
  kEmpty,      // nothing waits: try again when the listener is ready
  kRetry,      // the attempt was cut short; try again at once
  kExhausted,  // out of descriptors or memory: pause accepting for a while
  kFailed
};

// Accepts one connection on a non-blocking listener; the new socket is
// non-blocking and close-on-exec with Nagle off. *pFd is -1 unless
// kAccepted; *pPeerPort the peer's port.
EAccept SocketAcceptNonBlocking(int listen_fd, int* pFd, uint16_t* pPeerPort);

// Sends the end of the stream first, then reads what is queued: closing
// with unread bytes would send a reset instead.
void SocketCloseDrained(int fd);

}  // namespace tessor::platform
