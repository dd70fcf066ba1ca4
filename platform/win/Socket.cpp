// Winsock 2. Descriptors stay int in our interface: a SOCKET value fits in
// 32 bits, and INVALID_SOCKET comes back as -1.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// <windows.h> names a wait's time-out WAIT_TIMEOUT too; ours is meant here.
#undef WAIT_TIMEOUT

#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/Socket.h"
#include "platform/Thread.h"

#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace tessor::platform {

bool SocketsStart() {
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

namespace {
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

int Fd(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }


// Sockets shut down by SocketShutdown and not yet closed. Windows does not
// wake a select() on a socket that another thread shuts down, so the
// one-socket waits look at this set between slices of their wait.
struct SShutDown {
  std::mutex lock;
  std::unordered_set<int> fds;  // guarded by lock
};
SShutDown& ShutDown() {
  static SShutDown* s = new SShutDown;  // never destroyed: sockets close at exit
  return *s;
}
bool IsShutDown(int fd) {
  std::lock_guard<std::mutex> guard(ShutDown().lock);
  return ShutDown().fds.count(fd) != 0;
}
constexpr int SHUTDOWN_SLICE_MS = 20;

int MakeSocket() {
  SocketsStart();
  // WSA_FLAG_NO_HANDLE_INHERIT: no child process inherits it (close-on-exec).
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return Fd(s);
}
}  // namespace

int SocketCreateTcp() {
  int fd = MakeSocket();
  if (fd >= 0) {
    // Every packet leaves whole in one send (see the POSIX version), and a
    // server that vanishes silently is noticed by the system's keep-alive.
    BOOL one = TRUE;
    ::setsockopt(S(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    ::setsockopt(S(fd), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof(one));
    tcp_keepalive ka{};
    ka.onoff = 1;
    ka.keepalivetime = KEEPALIVE_IDLE_S * 1000;
    ka.keepaliveinterval = KEEPALIVE_INTERVAL_S * 1000;
    DWORD bytes = 0;
    ::WSAIoctl(S(fd), SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, &bytes, nullptr, nullptr);
    // Unacknowledged data is given up after the same time as on Linux.
    DWORD max_rt = USER_TIMEOUT_MS / 1000;
    ::setsockopt(S(fd), IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&max_rt), sizeof(max_rt));
  }
  return fd;
}

bool SocketSetNonBlocking(int fd) {
  u_long on = 1;
  return ::ioctlsocket(S(fd), FIONBIO, &on) == 0;
}

void SocketClose(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> guard(ShutDown().lock);
    ShutDown().fds.erase(fd);
  }
  ::closesocket(S(fd));
}

void SocketShutdown(int fd) {
  if (fd < 0) return;
  ::shutdown(S(fd), SD_BOTH);
  std::lock_guard<std::mutex> guard(ShutDown().lock);
  ShutDown().fds.insert(fd);
}

uint32_t ParseIPv4(const char* text) {
  // inet_addr itself: anything that is not a dotted address gives INADDR_NONE.
  return ::inet_addr(text);
}

ConnectStart SocketConnectStart(int fd, uint32_t addr_net, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr_net;
  if (::connect(S(fd), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) return ConnectStart::kConnected;
  const int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) return ConnectStart::kInProgress;
  return ConnectStart::kFailed;
}

int SocketPendingError(int fd) {
  int err = 0;
  int len = sizeof(err);
  if (::getsockopt(S(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return ::WSAGetLastError();
  return err;
}

int PollUntil(pollfd* fds, unsigned n, int timeout_ms) {
  // WSAPoll has no descriptor limit (select's FD_SETSIZE is 64 here).
  SocketsStart();
  if (n == 0) {
    // WSAPoll refuses an empty set. As poll() does, the time is slept out,
    // and with no limit there is nothing that could ever end the wait: a
    // caller looping on it must not spin.
    if (timeout_ms < 0) {
      for (;;) ::Sleep(INFINITE);
    }
    SleepMs(timeout_ms);
    return 0;
  }
  int rc = ::WSAPoll(fds, n, timeout_ms < 0 ? -1 : timeout_ms);
  return rc == SOCKET_ERROR ? -1 : rc;
}

namespace {
// One socket by select(): unlike WSAPoll it reports a failed non-blocking
// connect (in the exception set), which the connect wait needs.
int SelectOnce(int fd, bool write, int timeout_ms) {
  fd_set set;
  fd_set except;
  FD_ZERO(&set);
  FD_ZERO(&except);
  FD_SET(S(fd), &set);
  FD_SET(S(fd), &except);
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  int rc = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &except, &tv);
  if (rc == SOCKET_ERROR) return WAIT_ERROR;
  if (rc == 0) return WAIT_TIMEOUT;
  // An error makes the socket "ready": the following read, send or
  // SocketPendingError reports it.
  return WAIT_READY;
}

int SelectOne(int fd, bool write, int timeout_ms) {
  if (fd < 0) return WAIT_ERROR;
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    // Shut down by another thread: ready, and the next call on it fails.
    if (IsShutDown(fd)) return WAIT_READY;
    const uint64_t now = MonotonicMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    const int rc = SelectOnce(fd, write, left < SHUTDOWN_SLICE_MS ? left : SHUTDOWN_SLICE_MS);
    if (rc != WAIT_TIMEOUT || left <= SHUTDOWN_SLICE_MS) return rc;
  }
}
}  // namespace

int PollReadable(int fd, int timeout_ms) { return SelectOne(fd, false, timeout_ms); }
int PollWritable(int fd, int timeout_ms) { return SelectOne(fd, true, timeout_ms); }

long SocketSend(int fd, const void* data, size_t len) {
  const int chunk = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
  int n = ::send(S(fd), static_cast<const char*>(data), chunk, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long SocketRecv(int fd, void* buf, size_t len) {
  const int chunk = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
  int n = ::recv(S(fd), static_cast<char*>(buf), chunk, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

std::string SocketPeerAddress(int fd) {
  sockaddr_in sa{};
  int len = sizeof(sa);
  if (fd < 0 || ::getpeername(S(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::string();
  char text[INET_ADDRSTRLEN] = {0};
  if (::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text)) == nullptr) return std::string();
  return text;
}

static void SocketSetReceiveBuffer(int fd, int bytes) {
  ::setsockopt(S(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
}

int SocketListen(const char* addr, uint16_t port, int backlog, int rcvbuf) {
  int fd = MakeSocket();
  if (fd < 0) return -1;
  // Exclusive: no other process may bind the same port beside ours (the
  // Windows meaning of SO_REUSEADDR would allow exactly that).
  BOOL one = TRUE;
  ::setsockopt(S(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  if (rcvbuf > 0) SocketSetReceiveBuffer(fd, rcvbuf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ParseIPv4(addr);
  if (::bind(S(fd), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(S(fd), backlog) != 0) {
    ::closesocket(S(fd));
    return -1;
  }
  return fd;
}

uint16_t SocketLocalPort(int fd) {
  sockaddr_in sa{};
  int len = sizeof(sa);
  if (::getsockname(S(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

int SocketAccept(int listen_fd) { return Fd(::accept(S(listen_fd), nullptr, nullptr)); }

void SocketSetSendBuffer(int fd, int bytes) {
  ::setsockopt(S(fd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes));
}

void SocketAbort(int fd) {
  if (fd < 0) return;
  linger lg{1, 0};
  ::setsockopt(S(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof(lg));
  ::closesocket(S(fd));
}

bool SocketLastWouldBlock() {
  const int err = ::WSAGetLastError();
  return err == WSAEWOULDBLOCK || err == WSAEINTR;
}

bool SocketPair(int fds[2]) {
  // No socketpair(): a loopback connection accepted from a listener that is
  // closed at once.
  const int listener = SocketListen("127.0.0.1", 0, 1);
  if (listener < 0) return false;
  const int a = MakeSocket();
  bool ok = a >= 0 && SocketConnectStart(a, ::inet_addr("127.0.0.1"), SocketLocalPort(listener)) != ConnectStart::kFailed;
  const int b = ok ? SocketAccept(listener) : -1;
  ::closesocket(S(listener));
  ok = ok && b >= 0 && PollWritable(a, 5000) == WAIT_READY && SocketPendingError(a) == 0;
  if (!ok) {
    SocketClose(a);
    SocketClose(b);
    return false;
  }
  fds[0] = a;
  fds[1] = b;
  return true;
}

int PollSockets(SPollFd* fds, size_t n, int timeout_ms) {
  std::vector<WSAPOLLFD> p;
  std::vector<size_t> index;
  p.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    fds[i].bReady = false;
    if (fds[i].fd < 0) continue;
    WSAPOLLFD item{};
    item.fd = S(fds[i].fd);
    item.events = static_cast<SHORT>((fds[i].bRead ? POLLRDNORM : 0) | (fds[i].bWrite ? POLLWRNORM : 0));
    p.push_back(item);
    index.push_back(i);
  }
  const int rc = PollUntil(p.data(), static_cast<unsigned>(p.size()), timeout_ms);
  if (rc <= 0) return rc;
  for (size_t k = 0; k < p.size(); ++k) fds[index[k]].bReady = p[k].revents != 0;
  return rc;
}

}  // namespace tessor::platform
