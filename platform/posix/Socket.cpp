#include "platform/Socket.h"

#include "platform/Thread.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tessor::platform {

bool SocketsStart() { return true; }

int SocketCreateTcp() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // Every packet leaves whole in one send: holding a small request back
    // for the server's delayed acknowledgement only adds latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A server that vanishes without a FIN or RST (cable pulled, machine
    // frozen, a NAT that forgot the connection) must end the link like any
    // other loss: the kernel probes an idle connection and gives up on one
    // whose data or probes stay unacknowledged, and the receive wait then
    // sees ETIMEDOUT.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    int idle = KEEPALIVE_IDLE_S, interval = KEEPALIVE_INTERVAL_S, count = KEEPALIVE_COUNT;
    unsigned user_timeout = USER_TIMEOUT_MS;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof(user_timeout));
  }
  return fd;
}

bool SocketSetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void SocketClose(int fd) {
  if (fd >= 0) ::close(fd);
}

void SocketShutdown(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

uint32_t ParseIPv4(const char* text) {
  in_addr a{};
  // inet_aton accepts the same forms as inet_addr; failure is all ones.
  if (::inet_aton(text, &a) == 0) return 0xFFFFFFFFu;
  return a.s_addr;
}

ConnectStart SocketConnectStart(int fd, uint32_t addr_net, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr_net;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  // Interrupted, the attempt goes on in the kernel; asking again tells
  // whether it is still under way (EALREADY) or done (EISCONN).
  for (int tries = 0; rc != 0 && errno == EINTR && tries < 100; ++tries) {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    if (rc != 0 && errno == EISCONN) rc = 0;
    if (rc != 0 && errno == EALREADY) errno = EINPROGRESS;
  }
  if (rc == 0) return ConnectStart::kConnected;
  // Anything else, EAGAIN (no local port left) among it, fails the attempt.
  if (errno == EINPROGRESS) return ConnectStart::kInProgress;
  return ConnectStart::kFailed;
}

int SocketPendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

int PollUntil(pollfd* fds, unsigned n, int timeout_ms) {
  if (timeout_ms < 0) {
    int rc;
    do {
      rc = ::poll(fds, n, -1);
    } while (rc < 0 && errno == EINTR);
    return rc;
  }
  // A signal handled meanwhile resumes the wait with the time that is left,
  // so the bound holds as without signals.
  const uint64_t deadline = MonotonicUs() + static_cast<uint64_t>(timeout_ms) * 1000ULL;
  int left = timeout_ms;
  for (;;) {
    int rc = ::poll(fds, n, left);
    if (rc >= 0 || errno != EINTR) return rc;
    const uint64_t now = MonotonicUs();
    if (now >= deadline) return 0;
    left = static_cast<int>((deadline - now + 999) / 1000);
  }
}

static int PollOne(int fd, short events, int timeout_ms) {
  if (fd < 0) return WAIT_ERROR;
  pollfd p{fd, events, 0};
  int rc = PollUntil(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (rc < 0) return WAIT_ERROR;
  if (rc == 0) return WAIT_TIMEOUT;
  if (p.revents & POLLNVAL) return WAIT_ERROR;
  // A hang-up or error makes the socket "ready": the following read or
  // send reports the failure, as select() would have let it.
  return WAIT_READY;
}

int PollReadable(int fd, int timeout_ms) { return PollOne(fd, POLLIN, timeout_ms); }
int PollWritable(int fd, int timeout_ms) { return PollOne(fd, POLLOUT, timeout_ms); }

long SocketSend(int fd, const void* data, size_t len) {
  ssize_t n;
  do {
    n = ::send(fd, data, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long SocketRecv(int fd, void* buf, size_t len) {
  ssize_t n;
  do {
    n = ::recv(fd, buf, len, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

std::string SocketPeerAddress(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::string();
  char text[INET_ADDRSTRLEN] = {0};
  if (::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text)) == nullptr) return std::string();
  return text;
}

static void SocketSetReceiveBuffer(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

int SocketListen(const char* addr, uint16_t port, int backlog, int rcvbuf) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (rcvbuf > 0) SocketSetReceiveBuffer(fd, rcvbuf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ParseIPv4(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t SocketLocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

int SocketAccept(int listen_fd) {
  int fd;
  do {
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void SocketSetSendBuffer(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

void SocketAbort(int fd) {
  if (fd < 0) return;
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  ::close(fd);
}

bool SocketLastWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

bool SocketPair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }

int PollSockets(SPollFd* fds, size_t n, int timeout_ms) {
  std::vector<pollfd> p(n);
  for (size_t i = 0; i < n; ++i) {
    p[i].fd = fds[i].fd;  // a negative descriptor is skipped by poll
    p[i].events = static_cast<short>((fds[i].bRead ? POLLIN : 0) | (fds[i].bWrite ? POLLOUT : 0));
  }
  const int rc = PollUntil(p.data(), static_cast<unsigned>(n), timeout_ms);
  for (size_t i = 0; i < n; ++i) fds[i].bReady = rc > 0 && fds[i].fd >= 0 && p[i].revents != 0;
  return rc;
}

}  // namespace tessor::platform
