/*
 * Accepts incoming TCP connections without blocking and sorts each accept4 failure into one of
 * four outcomes the caller can act on. It also closes a socket gently: it sends FIN first and
 * drains what the peer still sends.
 */
#include "platform/Listener.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessor::platform {

int SocketMaxBacklog() { return SOMAXCONN; }

EAccept SocketAcceptNonBlocking(int listen_fd, int* pFd, uint16_t* pPeerPort) {
  *pFd = -1;
  *pPeerPort = 0;
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // A signal, or a connection that was aborted before it was taken, leaves the listening socket
    // usable, so an immediate retry may succeed.
    if (errno == EINTR || errno == ECONNABORTED) return EAccept::kRetry;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return EAccept::kExhausted;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return EAccept::kEmpty;
    return EAccept::kFailed;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  *pFd = fd;
  *pPeerPort = ntohs(sa.sin_port);
  return EAccept::kAccepted;
}

void SocketCloseDrained(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  uint8_t sink[4096];
  // Reads at most 256 times 4096 bytes and stops at the first empty, failing or would-block read.
  // Closing with unread data would make the kernel answer with a reset instead of a clean close.
  for (int i = 0; i < 256 && ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

}  // namespace tessor::platform
