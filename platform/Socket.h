// Thin socket layer (POSIX sockets, or Winsock 2 on Windows): the only place
// where the library makes socket system calls. Everything here is
// non-blocking and bounded by explicit time-outs; readiness waits use poll()
// (WSAPoll), so descriptors above 1024 (or more than 64 sockets) work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct pollfd;

namespace tessor::platform {

constexpr int INVALID_SOCKET_FD = -1;

// Readiness answers shared by every wait of the library.
constexpr int WAIT_READY = 0;
constexpr int WAIT_TIMEOUT = -1;
constexpr int WAIT_ERROR = -2;

// Kernel keep-alive of every client socket: probes after 10 s of silence,
// then every 5 s; a connection whose data or probes stay unacknowledged for
// 25 s is given up (ETIMEDOUT). With the link's own keep-alive every 10 s a
// vanished server is noticed within 35 s.
constexpr int KEEPALIVE_IDLE_S = 10;
constexpr int KEEPALIVE_INTERVAL_S = 5;
constexpr int KEEPALIVE_COUNT = 4;
constexpr unsigned USER_TIMEOUT_MS = 25000;

// Windows: starts Winsock 2 once per process, never undone (receive threads
// may still close sockets at exit); POSIX: nothing. False when sockets
// cannot be used. The calls here start it themselves.
bool SocketsStart();

int SocketCreateTcp();                    // AF_INET stream socket, close-on-exec; -1 on failure
bool SocketSetNonBlocking(int fd);
void SocketClose(int fd);                 // close(); never lingers with time 0
void SocketShutdown(int fd);              // wakes any thread polling the socket

// Resolves a host name to its first IPv4 address (network order).
bool ResolveIPv4(const char* name, uint32_t* addr);
// inet_addr semantics: anything that is not a dotted address gives 0xFFFFFFFF.
uint32_t ParseIPv4(const char* text);

enum class ConnectStart { kConnected, kInProgress, kFailed };
ConnectStart SocketConnectStart(int fd, uint32_t addr_net, uint16_t port);
int SocketPendingError(int fd);           // SO_ERROR, or errno when it cannot be read

// poll() that a signal does not cut short: after EINTR it waits on for the
// time left of timeout_ms (measured on the monotonic clock); -1 waits without
// bound. poll()'s answer otherwise.
int PollUntil(struct pollfd* fds, unsigned n, int timeout_ms);
// poll() for one descriptor: WAIT_READY, WAIT_TIMEOUT or WAIT_ERROR.
int PollReadable(int fd, int timeout_ms);
int PollWritable(int fd, int timeout_ms);

// One send with MSG_NOSIGNAL: bytes accepted, or -1 (errno kept).
long SocketSend(int fd, const void* data, size_t len);
// One recv: bytes, 0 on orderly close, -1 on error.
long SocketRecv(int fd, void* buf, size_t len);

// Peer address as dotted text, or "" when there is none.
std::string SocketPeerAddress(int fd);

// Listening helpers for the simulator and the test peers (loopback only).
// rcvbuf > 0: the receive buffer, set before listen() so that accepted
// sockets (and the window of their handshake) have it too. -1 on failure.
int SocketListen(const char* addr, uint16_t port, int backlog, int rcvbuf = 0);
uint16_t SocketLocalPort(int fd);
int SocketAccept(int listen_fd);                                 // blocking accept, -1 on failure

// The send buffer's size (a test's small one fills soon).
void SocketSetSendBuffer(int fd, int bytes);
// Closes with a reset (RST) instead of an orderly FIN.
void SocketAbort(int fd);
// The last failed send, recv, accept or connect on this thread would only
// have blocked (EAGAIN/EWOULDBLOCK/EINTR, WSAEWOULDBLOCK).
bool SocketLastWouldBlock();
// Two connected stream sockets (a wake-up pair for a thread waiting in
// PollSockets); false on failure.
bool SocketPair(int fds[2]);

// Readiness of any number of sockets, whatever their values (no FD_SETSIZE
// limit). Entries with fd < 0 are skipped. bReady reports readable (bRead),
// writable (bWrite), or a hang-up or error. Answers how many are ready, 0 on
// time-out (-1 waits without bound), -1 on error.
struct SPollFd {
  int fd = -1;
  bool bRead = false;
  bool bWrite = false;
  bool bReady = false;
};
int PollSockets(SPollFd* fds, size_t n, int timeout_ms);

}  // namespace tessor::platform
