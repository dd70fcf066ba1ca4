// The host loop's waking and waiting on POSIX: an eventfd for queued work,
// a timerfd armed to the next deadline, and an epoll set of both that hosts
// watch as one descriptor.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/Native.h"
#include "platform/Socket.h"

namespace tessor::platform::native {

struct CLoopWaker::SImpl {
  int nEventFd = -1;
  int nTimerFd = -1;  // -1 when timerfd or epoll is unavailable: PollFd is the eventfd
  int nEpollFd = -1;
};

CLoopWaker::CLoopWaker(void (*)(void*), void*) : m_p(new SImpl) {
  m_p->nEventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_p->nEventFd < 0) return;
  // Level-triggered members: the set stays readable until Dispatch has
  // drained the eventfd and the expired timerfd.
  m_p->nTimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  m_p->nEpollFd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  bool ok = m_p->nTimerFd >= 0 && m_p->nEpollFd >= 0;
  ev.data.fd = m_p->nEventFd;
  ok = ok && ::epoll_ctl(m_p->nEpollFd, EPOLL_CTL_ADD, m_p->nEventFd, &ev) == 0;
  ev.data.fd = m_p->nTimerFd;
  ok = ok && ::epoll_ctl(m_p->nEpollFd, EPOLL_CTL_ADD, m_p->nTimerFd, &ev) == 0;
  if (!ok) {
    if (m_p->nEpollFd >= 0) ::close(m_p->nEpollFd);
    if (m_p->nTimerFd >= 0) ::close(m_p->nTimerFd);
    m_p->nEpollFd = m_p->nTimerFd = -1;
  }
}

CLoopWaker::~CLoopWaker() {
  if (m_p->nEpollFd >= 0) ::close(m_p->nEpollFd);
  if (m_p->nTimerFd >= 0) ::close(m_p->nTimerFd);
  if (m_p->nEventFd >= 0) ::close(m_p->nEventFd);
  delete m_p;
}

void CLoopWaker::Wake() {
  if (m_p->nEventFd < 0) return;
  uint64_t one = 1;
  ssize_t n = ::write(m_p->nEventFd, &one, sizeof(one));
  (void)n;
}

void CLoopWaker::ArmLocked(uint64_t dueUs) {
  if (m_p->nTimerFd < 0) return;
  itimerspec when{};  // all zero disarms
  if (dueUs != UINT64_MAX) {
    // Same clock as MonotonicUs, absolute: a deadline already past fires at once.
    when.it_value.tv_sec = static_cast<time_t>(dueUs / 1000000ULL);
    when.it_value.tv_nsec = static_cast<long>((dueUs % 1000000ULL) * 1000ULL);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(m_p->nTimerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

bool CLoopWaker::BeginDispatch() {
  if (m_p->nEventFd >= 0) {
    uint64_t value;
    ssize_t n = ::read(m_p->nEventFd, &value, sizeof(value));
    (void)n;
  }
  if (m_p->nTimerFd < 0) return false;
  uint64_t expirations;
  // EAGAIN: not expired, still armed as it was.
  return ::read(m_p->nTimerFd, &expirations, sizeof(expirations)) == sizeof(expirations);
}

void CLoopWaker::Wait(int max_ms) {
  pollfd p{m_p->nEventFd, POLLIN, 0};
  PollUntil(&p, 1, max_ms);  // a signal does not end the wait early
}

int CLoopWaker::PollFd() const { return m_p->nEpollFd >= 0 ? m_p->nEpollFd : m_p->nEventFd; }

void* CLoopWaker::WaitHandle() const { return nullptr; }

}  // namespace tessor::platform::native
