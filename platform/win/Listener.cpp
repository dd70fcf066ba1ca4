/*
 * Wraps Winsock for the listener: it accepts one pending connection without blocking, and sorts
 * accept failures into retry, exhausted, empty or failed. It also closes a socket after draining
 * what the peer still sends; socket handles travel as int.
 */
#include "platform/Listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tessor::platform {

int SocketMaxBacklog() { return SOMAXCONN; }

EAccept SocketAcceptNonBlocking(int listen_fd, int* pFd, uint16_t* pPeerPort) {
  *pFd = -1;
  *pPeerPort = 0;
  sockaddr_in sa{};
  int len = sizeof(sa);
  const SOCKET s = ::accept(static_cast<SOCKET>(listen_fd), reinterpret_cast<sockaddr*>(&sa), &len);
  if (s == INVALID_SOCKET) {
    switch (::WSAGetLastError()) {
      case WSAEINTR:
      case WSAECONNRESET:  // the peer gave up while queued
        return EAccept::kRetry;
      case WSAEMFILE:
      case WSAENOBUFS:
        return EAccept::kExhausted;
      case WSAEWOULDBLOCK:
        return EAccept::kEmpty;
      default:
        return EAccept::kFailed;
    }
  }
  // An accepted socket inherits the listener's non-blocking mode, but say so.
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // The new socket is kept from child processes and sends small writes at once (TCP_NODELAY).
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
  *pFd = static_cast<int>(s);
  *pPeerPort = ntohs(sa.sin_port);
  return EAccept::kAccepted;
}

void SocketCloseDrained(int fd) {
  if (fd < 0) return;
  const SOCKET s = static_cast<SOCKET>(fd);
  ::shutdown(s, SD_SEND);
  char sink[4096];
  // Draining stops at 256 reads of 4096 bytes (1 MiB), so a peer that keeps sending cannot hold
  // the close; it also stops at end of stream or on an error.
  for (int i = 0; i < 256 && ::recv(s, sink, sizeof(sink), 0) > 0; ++i) {
  }
  ::closesocket(s);
}

}  // namespace tessor::platform
