// The harness's loopback sockets, the draining peer and the simulator in a
// child process (declared in BenchSupport.h).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "bench/BenchSupport.h"
#include "link/Protocol.h"
#include "platform/Socket.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor::bench {

// ---- loopback sockets ---------------------------------------------------------------

// The platform's listener, with the free port it was given.
int ListenLoopback(uint16_t* port, int backlog) {
  // Port 0 lets the kernel choose a free port, which is then read back from the socket.
  const int fd = platform::SocketListen("127.0.0.1", 0, backlog);
  if (fd >= 0) *port = platform::SocketLocalPort(fd);
  return fd;
}

int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY sends small packets at once instead of holding them to coalesce, which would
  // otherwise add delay to the timings.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool WriteAll(int fd, const void* data, size_t len, int timeout_ms) {
  const auto* p = static_cast<const char*>(data);
  const uint64_t deadline = NowNs() + static_cast<uint64_t>(timeout_ms) * 1000000ULL;
  while (len > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE, and
    // MSG_DONTWAIT keeps the deadline in control.
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const uint64_t now = NowNs();
      if (now >= deadline) return false;
      pollfd pf{fd, POLLOUT, 0};
      ::poll(&pf, 1, static_cast<int>((deadline - now) / 1000000ULL) + 1);
      continue;
    }
    return false;
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t len, int timeout_ms) {
  auto* p = static_cast<char*>(data);
  const uint64_t deadline = NowNs() + static_cast<uint64_t>(timeout_ms) * 1000000ULL;
  while (len > 0) {
    ssize_t n = ::recv(fd, p, len, MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    // A return of zero means the peer closed before len bytes arrived, which counts as a failure.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const uint64_t now = NowNs();
    if (now >= deadline) return false;
    pollfd pf{fd, POLLIN, 0};
    ::poll(&pf, 1, static_cast<int>((deadline - now) / 1000000ULL) + 1);
  }
  return true;
}

bool LoopbackPair(int* a, int* b) {
  uint16_t port = 0;
  // A backlog of one is enough for the single connection; the listener is closed once it is
  // accepted, leaving only the two ends.
  int l = ListenLoopback(&port, 1);
  if (l < 0) return false;
  *a = ConnectLoopback(port);
  *b = *a >= 0 ? ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(l);
  if (*b < 0) return false;
  int one = 1;
  ::setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return true;
}

// Only the soft limit is raised; it fails when the hard limit is finite and below want, and
// succeeds at once if the soft limit is already high enough.
bool RaiseFileLimit(rlim_t want) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= want) return true;
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < want) return false;
  r.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

void BuildCallIdResponse(uint8_t (&buf)[240], const char* callID) {
  ::memset(buf, 0, sizeof(buf));
  BuildHeader(buf, LEAD_DEFAULT, C_GET_RECORD_CALLID_RESPONSE, sizeof(buf));
  PutText(buf + layout::CALLID_RESPONSE_CALLID, W_CALLID, callID);
}

// ---- the draining peer ------------------------------------------------------------------

CDrainPeer::~CDrainPeer() { Stop(); }

bool CDrainPeer::Start() {
  m_hListen = ListenLoopback(&m_nPort);
  if (m_hListen < 0) return false;
  // A byte written to this pipe by Stop wakes Loop's poll and ends the thread; the write end is
  // non-blocking so Stop cannot hang on it.
  if (::pipe2(m_hWake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_thread = std::thread([this] { Loop(); });
  return true;
}

int CDrainPeer::Connection(int index, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  // This waits until at least index + 1 connections have been accepted, giving -1 after
  // timeout_ms.
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_nConns > index; })) return -1;
  return m_conns[index];
}

void CDrainPeer::Loop() {
  // Connections that reached end of stream or an error are marked here and left out of later
  // polls, though their descriptors stay open until Stop.
  bool dead[kMaxConns] = {};
  // Bounded: Stop ends it, and so does the end of a generous lifetime.
  const uint64_t deadline = NowNs() + 600ULL * 1000000000ULL;
  while (NowNs() < deadline) {
    pollfd fds[2 + kMaxConns];
    // slot maps a poll entry back to its connection index, since dead connections leave gaps.
    int slot[2 + kMaxConns];
    int n = 0;
    fds[n++] = {m_hWake[0], POLLIN, 0};
    fds[n++] = {m_hListen, POLLIN, 0};
    int nconns;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      nconns = m_nConns;
    }
    for (int i = 0; i < nconns; ++i) {
      if (dead[i]) continue;
      slot[n] = i;
      fds[n++] = {m_conns[i], POLLIN, 0};
    }
    // The poll set is rebuilt on each turn so new connections join; the one-second timeout lets
    // the lifetime deadline be checked.
    if (::poll(fds, static_cast<nfds_t>(n), 1000) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;  // Stop
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_nConns < kMaxConns)
          m_conns[m_nConns++] = fd;
        else
          ::close(fd);
      }
      m_cv.notify_all();
    }
    for (int k = 2; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      for (;;) {
        // Each readable connection is read until EAGAIN, so everything sent is drained and counted
        // in m_nBytes.
        ssize_t r = ::recv(fds[k].fd, m_buf, sizeof(m_buf), MSG_DONTWAIT);
        if (r > 0) {
          m_nBytes.fetch_add(static_cast<uint64_t>(r));
          continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) dead[slot[k]] = true;
        break;
      }
    }
  }
}

void CDrainPeer::Stop() {
  // A second call finds no joinable thread and every descriptor already -1, so it does nothing.
  if (m_thread.joinable()) {
    char c = 1;
    ssize_t w = ::write(m_hWake[1], &c, 1);
    (void)w;
    m_thread.join();
  }
  std::lock_guard<std::mutex> guard(m_lock);
  for (int i = 0; i < m_nConns; ++i) ::close(m_conns[i]);
  m_nConns = 0;
  if (m_hListen >= 0) ::close(m_hListen);
  m_hListen = -1;
  for (int& fd : m_hWake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// ---- the simulator in a child process ---------------------------------------------------------

namespace {
// Pipes between this process and the simulator's: blocking writes.
bool WritePipe(int fd, const char* p, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Reading one byte at a time consumes nothing past the newline, leaving the next answer in the
// pipe.
bool ReadLine(int fd, std::string* out, int timeout_ms) {
  out->clear();
  const uint64_t deadline = NowNs() + static_cast<uint64_t>(timeout_ms) * 1000000ULL;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return true;
      out->push_back(c);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    const uint64_t now = NowNs();
    if (now >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>((deadline - now) / 1000000ULL) + 1);
  }
}

[[noreturn]] void SimChild(int cmd, int reply) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  COrvSim sim;
  if (!sim.Start(0)) {
    // Writing "0" makes the parent's port check fail, since a port of 0 counts as failure.
    WritePipe(reply, "0\n", 2);
    ::_exit(1);
  }
  const std::string port = std::to_string(sim.Port()) + "\n";
  WritePipe(reply, port.data(), port.size());
  std::string line;
  // Bounded: the parent closes the pipe when done, and dies with SIGKILL to us.
  while (ReadLine(cmd, &line, 600000)) {
    std::string answer = sim.Command(line);
    // Newlines become spaces, so each answer is exactly one line for the parent's ReadLine.
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    answer.push_back('\n');
    if (!WritePipe(reply, answer.data(), answer.size())) break;
  }
  sim.Stop();
  ::_exit(0);
}
}  // namespace

CSimProcess::~CSimProcess() { Stop(); }

bool CSimProcess::Start() {
  int cmd[2], reply[2];
  if (::pipe2(cmd, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0) return false;
  ::fflush(stdout);
  ::fflush(stderr);
  m_pid = ::fork();
  if (m_pid < 0) return false;
  // The child keeps only its read end of cmd and its write end of reply; SimChild never returns.
  if (m_pid == 0) {
    ::close(cmd[1]);
    ::close(reply[0]);
    SimChild(cmd[0], reply[1]);
  }
  ::close(cmd[0]);
  ::close(reply[1]);
  m_hCmd = cmd[1];
  m_hReply = reply[0];
  ::fcntl(m_hReply, F_SETFL, ::fcntl(m_hReply, F_GETFL) | O_NONBLOCK);
  std::string line;
  if (!ReadLine(m_hReply, &line, 5000)) return false;
  // atoi gives 0 for "0" or an unreadable line, and Start then returns false.
  m_nPort = static_cast<uint16_t>(::atoi(line.c_str()));
  return m_nPort != 0;
}

std::string CSimProcess::Command(const std::string& line) {
  const std::string out = line + "\n";
  if (m_hCmd < 0 || !WritePipe(m_hCmd, out.data(), out.size())) return "error: no simulator";
  std::string answer;
  if (!ReadLine(m_hReply, &answer, 10000)) return "error: no answer";
  return answer;
}

void CSimProcess::Stop() {
  // Closing the command pipe gives the child end of input, so its loop ends and it stops the
  // simulator and exits on its own.
  if (m_hCmd >= 0) ::close(m_hCmd);
  m_hCmd = -1;
  if (m_pid > 0) {
    // Bounded: 5 s for an orderly end, then it is killed.
    int status = 0;
    // Waiting 500 rounds of 10 ms allows 5 s in all.
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      platform::SleepMs(10);
    }
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }
  if (m_hReply >= 0) ::close(m_hReply);
  m_hReply = -1;
}

}  // namespace tessor::bench
