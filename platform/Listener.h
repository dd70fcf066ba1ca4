// The serving side of sockets for the simulator: accepting without
// blocking, and the ways a server ends a link (an orderly close that does
// not turn into a reset, and a deliberate reset).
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

// True when the last failed send or recv on this thread only found the
// socket not ready (EAGAIN / WSAEWOULDBLOCK).
bool SocketWouldBlock();

// Closes with a reset (linger with time 0): the peer sees the connection
// reset rather than an orderly end.
void SocketCloseReset(int fd);
// Sends the end of the stream first, then reads what is queued: closing
// with unread bytes would send a reset instead.
void SocketCloseDrained(int fd);

}  // namespace tessor::platform
