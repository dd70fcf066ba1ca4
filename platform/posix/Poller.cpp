/*
 * Wraps epoll behind portable POLL_ flags. CPoller holds an epoll set plus a count of registered
 * descriptors that sizes each Wait's buffer, and every entry carries the caller's 64-bit key back
 * with its events. CWakeup is an eventfd that another thread Signals to wake a wait it is
 * registered in, and Drain resets it. RaiseDescriptorLimit lifts the soft open-file limit to the
 * hard one.
 */
#include "platform/Poller.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tessor::platform {

namespace {

uint32_t ToEpoll(uint32_t events) {
  uint32_t e = 0;
  if (events & POLL_IN) e |= EPOLLIN;
  if (events & POLL_OUT) e |= EPOLLOUT;
  return e;
}

// Error and hang-up are passed on even though ToEpoll never asks for them, since epoll reports
// both regardless.
uint32_t FromEpoll(uint32_t e) {
  uint32_t events = 0;
  if (e & EPOLLIN) events |= POLL_IN;
  if (e & EPOLLOUT) events |= POLL_OUT;
  if (e & EPOLLERR) events |= POLL_ERR;
  if (e & EPOLLHUP) events |= POLL_HUP;
  return events;
}

bool Control(int set, int op, int fd, uint32_t events, uint64_t key) {
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = key;
  return ::epoll_ctl(set, op, fd, &ev) == 0;
}

}  // namespace

CPoller::~CPoller() { Close(); }

bool CPoller::Open() {
  if (m_hSet >= 0) return true;
  m_hSet = ::epoll_create1(EPOLL_CLOEXEC);
  m_nCount = 0;
  return m_hSet >= 0;
}

void CPoller::Close() {
  if (m_hSet >= 0) ::close(m_hSet);
  m_hSet = -1;
  m_nCount = 0;
}

bool CPoller::IsOpen() const { return m_hSet >= 0; }

bool CPoller::Add(int fd, uint32_t events, uint64_t key) {
  // m_nCount is raised only by a successful add and lowered only by a successful delete; Wait uses
  // it to size its buffer.
  if (m_hSet < 0 || !Control(m_hSet, EPOLL_CTL_ADD, fd, events, key)) return false;
  ++m_nCount;
  return true;
}

bool CPoller::Modify(int fd, uint32_t events, uint64_t key) {
  return m_hSet >= 0 && Control(m_hSet, EPOLL_CTL_MOD, fd, events, key);
}

void CPoller::Remove(int fd) {
  if (m_hSet >= 0 && ::epoll_ctl(m_hSet, EPOLL_CTL_DEL, fd, nullptr) == 0 && m_nCount > 0) --m_nCount;
}

int CPoller::Wait(int timeout_ms, std::vector<SPollEvent>* pReady) {
  pReady->clear();
  if (m_hSet < 0) return -1;
  // Room for every descriptor, so one wait sees all that are ready.
  std::vector<epoll_event> events(m_nCount > 0 ? m_nCount : 1);
  const int rc = ::epoll_wait(m_hSet, events.data(), static_cast<int>(events.size()), timeout_ms);
  // An interrupted wait returns zero ready descriptors, just like a timeout.
  if (rc < 0) return errno == EINTR ? 0 : -1;
  pReady->reserve(static_cast<size_t>(rc));
  for (int i = 0; i < rc; ++i) pReady->push_back(SPollEvent{events[i].data.u64, FromEpoll(events[i].events)});
  return rc;
}

CWakeup::~CWakeup() { Close(); }

bool CWakeup::Open() {
  if (m_hRead < 0) m_hRead = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return m_hRead >= 0;
}

void CWakeup::Close() {
  if (m_hRead >= 0) ::close(m_hRead);
  m_hRead = -1;
}

void CWakeup::Signal() {
  if (m_hRead < 0) return;
  const uint64_t one = 1;
  ssize_t rc = ::write(m_hRead, &one, sizeof(one));
  (void)rc;  // a full counter still wakes the waiter
}

void CWakeup::Drain() {
  uint64_t count;
  // Reads until the read fails; one read already resets a non-semaphore eventfd to zero, so the
  // loop runs at most twice.
  while (m_hRead >= 0 && ::read(m_hRead, &count, sizeof(count)) > 0) {
  }
}

void RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    // Only the soft limit moves, up to the hard one; a failed setrlimit leaves it as it was.
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace tessor::platform
