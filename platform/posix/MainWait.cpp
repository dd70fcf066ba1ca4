/*
 * Lets the main thread sleep until another thread wakes it, SIGINT or SIGTERM arrives, standard
 * input becomes readable or a host loop's descriptor is ready. Open creates the eventfd for wakes
 * and, when asked to, blocks both signals and takes them through a signalfd; it must run before
 * other threads start so they inherit the mask. Wait polls whichever descriptors exist and returns
 * a set of MAIN_ bits. ReadInput, TerminalPath and ReadEnter read from standard input or the
 * terminal.
 */
#include "platform/MainWait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace tessor::platform {

// Main thread only, but for hWake, which other threads only write to (Wake).
struct CMainWait::SState {
  int hWake = -1;    // eventfd
  int hSignal = -1;  // signalfd for SIGINT and SIGTERM, when asked for
};

CMainWait::CMainWait() : m_pState(new SState) {}

CMainWait::~CMainWait() {
  if (m_pState->hWake >= 0) ::close(m_pState->hWake);
  if (m_pState->hSignal >= 0) ::close(m_pState->hSignal);
  delete m_pState;
}

bool CMainWait::Open(bool bStopRequests, std::string* pError) {
  // A second Open keeps the descriptors already made.
  if (m_pState->hWake < 0) m_pState->hWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_pState->hWake < 0) {
    *pError = "cannot create an eventfd";
    return false;
  }
  if (bStopRequests && m_pState->hSignal < 0) {
    // The signals are taken through a descriptor; every thread started from
    // here on inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // Wait only polls this descriptor and never reads from it, so once a signal is pending
    // MAIN_STOP is reported by every later Wait.
    m_pState->hSignal = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (m_pState->hSignal < 0) {
      *pError = std::string("signalfd: ") + ::strerror(errno);
      return false;
    }
  }
  return true;
}

void CMainWait::Wake() {
  const uint64_t one = 1;
  if (::write(m_pState->hWake, &one, sizeof(one)) < 0) {
    // The counter is saturated: the waiter is woken anyway.
  }
}

unsigned CMainWait::Wait(bool bInput, int loopFd, void* /*loopHandle*/, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout waits without bound; the deadline is then only computed and is used solely
  // when timeout_ms is at least zero.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  pollfd fds[4];
  nfds_t n = 0;
  int iWake = -1, iSignal = -1, iInput = -1, iLoop = -1;
  if (m_pState->hWake >= 0) {
    iWake = static_cast<int>(n);
    fds[n++] = pollfd{m_pState->hWake, POLLIN, 0};
  }
  if (m_pState->hSignal >= 0) {
    iSignal = static_cast<int>(n);
    fds[n++] = pollfd{m_pState->hSignal, POLLIN, 0};
  }
  if (bInput) {
    iInput = static_cast<int>(n);
    fds[n++] = pollfd{STDIN_FILENO, POLLIN, 0};
  }
  if (loopFd >= 0) {
    iLoop = static_cast<int>(n);
    fds[n++] = pollfd{loopFd, POLLIN, 0};
  }
  int wait = timeout_ms;
  int rc;
  for (;;) {
    rc = ::poll(fds, n, wait);
    if (rc >= 0 || errno != EINTR) break;
    if (timeout_ms >= 0) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        rc = 0;
        break;
      }
      // Rounds the time left up to whole milliseconds: 1500 microseconds left gives a wait of 2
      // ms, so the wait never ends before the deadline.
      wait = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now + std::chrono::microseconds(999))
              .count());
    }
  }
  unsigned ready = 0;
  if (iWake >= 0) {
    // The wake counter is read even on timeout or failure, so a Wake racing with the poll is still
    // reported and reset; with nothing written, the non-blocking read just fails.
    uint64_t value = 0;
    if (::read(m_pState->hWake, &value, sizeof(value)) > 0) ready |= MAIN_WAKE;
  }
  // On timeout or poll failure the revents fields are not looked at.
  if (rc <= 0) return ready;
  if (iSignal >= 0 && fds[iSignal].revents != 0) ready |= MAIN_STOP;
  if (iInput >= 0 && fds[iInput].revents != 0) ready |= MAIN_INPUT;
  if (iLoop >= 0 && fds[iLoop].revents != 0) ready |= MAIN_LOOP;
  return ready;
}

long CMainWait::ReadInput(char* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, len);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // -1 means no input is available yet; 0 stands both for end of input and for any other read
    // error.
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
  }
}

std::string TerminalPath() {
  // Only checks that the controlling terminal can be opened; ReadEnter opens the returned path
  // again itself.
  const int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ::close(fd);
  return "/dev/tty";
}

bool ReadEnter(const std::string& path, const char* szPrompt) {
  const bool bStdin = path == STDIN_PATH;
  const int fd = bStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fputs(szPrompt, stderr);
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Stops at a newline, end of input or an error; the result is true once the source opened,
    // whatever was read.
    if (n <= 0 || c == '\n') break;
  }
  if (!bStdin) ::close(fd);
  return true;
}

}  // namespace tessor::platform
