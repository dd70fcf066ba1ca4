// WSAPoll takes an array of any length, so the simulator's hundreds of
// links need no FD_SETSIZE. The array is kept dense: removing a socket
// moves the last entry into its place.
#include "platform/Poller.h"

#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <unordered_map>

namespace tessor::platform {

// Three containers kept in step: for each index i, vecKeys[i] is the key of vecFds[i] and mapIndex
// maps vecFds[i].fd back to i.
struct CPoller::SSet {
  std::vector<WSAPOLLFD> vecFds;  // what WSAPoll takes
  std::vector<uint64_t> vecKeys;  // beside vecFds
  std::unordered_map<SOCKET, size_t> mapIndex;  // socket -> its place in vecFds
};

namespace {

// Only read and write interest is requested; WSAPoll reports error and hang-up conditions in
// revents without being asked.
SHORT ToPoll(uint32_t events) {
  SHORT e = 0;
  if (events & POLL_IN) e |= POLLRDNORM;
  if (events & POLL_OUT) e |= POLLWRNORM;
  return e;
}

uint32_t FromPoll(SHORT e) {
  uint32_t events = 0;
  // Band data counts as readable too, so revents of POLLRDNORM|POLLHUP gives POLL_IN|POLL_HUP.
  if (e & (POLLRDNORM | POLLRDBAND)) events |= POLL_IN;
  if (e & POLLWRNORM) events |= POLL_OUT;
  if (e & (POLLERR | POLLNVAL)) events |= POLL_ERR;
  if (e & POLLHUP) events |= POLL_HUP;
  return events;
}

}  // namespace

CPoller::~CPoller() { Close(); }

bool CPoller::Open() {
  // Calling Open again keeps the existing set and every socket already registered in it.
  if (m_pSet != nullptr) return true;
  if (!SocketsStart()) return false;
  m_pSet = new SSet();
  return true;
}

// Dropping the set forgets all registrations, so Add and Modify fail and Wait returns -1 until
// Open runs again.
void CPoller::Close() {
  delete m_pSet;
  m_pSet = nullptr;
}

bool CPoller::IsOpen() const { return m_pSet != nullptr; }

bool CPoller::Add(int fd, uint32_t events, uint64_t key) {
  if (m_pSet == nullptr || fd < 0) return false;
  const SOCKET s = static_cast<SOCKET>(fd);
  // The map insert comes first, so a socket already registered fails before either vector grows.
  // The stored index is the size before push_back, which is where the new entry lands.
  if (!m_pSet->mapIndex.emplace(s, m_pSet->vecFds.size()).second) return false;
  WSAPOLLFD p{};
  p.fd = s;
  p.events = ToPoll(events);
  m_pSet->vecFds.push_back(p);
  m_pSet->vecKeys.push_back(key);
  return true;
}

bool CPoller::Modify(int fd, uint32_t events, uint64_t key) {
  if (m_pSet == nullptr) return false;
  auto it = m_pSet->mapIndex.find(static_cast<SOCKET>(fd));
  if (it == m_pSet->mapIndex.end()) return false;
  m_pSet->vecFds[it->second].events = ToPoll(events);
  m_pSet->vecKeys[it->second] = key;
  return true;
}

void CPoller::Remove(int fd) {
  if (m_pSet == nullptr) return;
  auto it = m_pSet->mapIndex.find(static_cast<SOCKET>(fd));
  if (it == m_pSet->mapIndex.end()) return;
  const size_t i = it->second;
  m_pSet->mapIndex.erase(it);
  // With four entries, removing index 1 copies entry 3 into slot 1, points that socket's map entry
  // at 1, then pops the tail. When i is last, the copy is skipped, and because the erase came
  // first nothing re-adds the removed socket.
  const size_t last = m_pSet->vecFds.size() - 1;
  if (i != last) {
    m_pSet->vecFds[i] = m_pSet->vecFds[last];
    m_pSet->vecKeys[i] = m_pSet->vecKeys[last];
    m_pSet->mapIndex[m_pSet->vecFds[i].fd] = i;
  }
  m_pSet->vecFds.pop_back();
  m_pSet->vecKeys.pop_back();
}

int CPoller::Wait(int timeout_ms, std::vector<SPollEvent>* pReady) {
  // The ready list is cleared first, so it is empty on every error return.
  pReady->clear();
  if (m_pSet == nullptr) return -1;
  std::vector<WSAPOLLFD>& fds = m_pSet->vecFds;
  if (fds.empty()) {
    if (timeout_ms < 0) return -1;  // nothing could ever end the wait
    ::Sleep(static_cast<DWORD>(timeout_ms));
    return 0;
  }
  for (WSAPOLLFD& p : fds) p.revents = 0;
  const int rc = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms < 0 ? -1 : timeout_ms);
  // An interrupted wait is reported as zero ready sockets rather than a failure.
  if (rc == SOCKET_ERROR) return ::WSAGetLastError() == WSAEINTR ? 0 : -1;
  for (size_t i = 0; i < fds.size(); ++i) {
    const uint32_t events = FromPoll(fds[i].revents);
    // Callers get keys, not sockets. The order follows the array, which Remove reshuffles.
    if (events != 0) pReady->push_back(SPollEvent{m_pSet->vecKeys[i], events});
  }
  return static_cast<int>(pReady->size());
}

// A datagram socket on 127.0.0.1 connected to itself: Signal sends it a
// byte, the wait sees it readable, Drain reads what came.
CWakeup::~CWakeup() { Close(); }

// The socket binds to loopback port 0 and reads back the port the system chose. It then connects
// to its own address, so send needs no destination and it receives only its own datagrams.
// Non-blocking mode lets Drain stop when nothing is left.
bool CWakeup::Open() {
  if (m_hRead >= 0) return true;
  if (!SocketsStart()) return false;
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  int len = sizeof(sa);
  u_long nonBlocking = 1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return false;
  }
  m_hRead = static_cast<int>(s);
  return true;
}

void CWakeup::Close() {
  if (m_hRead >= 0) ::closesocket(static_cast<SOCKET>(m_hRead));
  m_hRead = -1;
}

void CWakeup::Signal() {
  if (m_hRead < 0) return;
  const char one = 1;
  // A full buffer still wakes the waiter.
  ::send(static_cast<SOCKET>(m_hRead), &one, 1, 0);
}

void CWakeup::Drain() {
  char buf[256];
  // Each recv takes one datagram. The loop ends once recv stops returning a positive count, which
  // includes the empty buffer on this non-blocking socket.
  while (m_hRead >= 0 && ::recv(static_cast<SOCKET>(m_hRead), buf, sizeof(buf), 0) > 0) {
  }
}

void RaiseDescriptorLimit() {}

}  // namespace tessor::platform
