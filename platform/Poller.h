// A readiness set for servers with many sockets (the simulator): sockets
// registered with a key and the events wanted, one wait answering every
// socket that is ready. epoll on POSIX; WSAPoll on Windows, which has no
// 64-socket limit. One thread owns a set; it is not thread-safe.
//
// CWakeup lets another thread end that wait: its descriptor goes into the
// set like a socket (an eventfd on POSIX, a loopback datagram socket on
// Windows, since WSAPoll sees only sockets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessor::platform {

// Events, as wanted and as reported. Errors and hang-ups are always
// reported, whatever is wanted.
constexpr uint32_t POLL_IN = 1u;
constexpr uint32_t POLL_OUT = 2u;
constexpr uint32_t POLL_ERR = 4u;
constexpr uint32_t POLL_HUP = 8u;

struct SPollEvent {
  uint64_t nKey = 0;
  uint32_t nEvents = 0;
};

class CPoller {
 public:
  CPoller() = default;
  ~CPoller();
  CPoller(const CPoller&) = delete;
  CPoller& operator=(const CPoller&) = delete;

  bool Open();  // false when the set cannot be made
  void Close();
  bool IsOpen() const;

  // Add fails for a descriptor already in the set; Modify and Remove for
  // one that is not. Events 0 keeps the socket in the set, quiet but for
  // errors and hang-ups.
  bool Add(int fd, uint32_t events, uint64_t key);
  bool Modify(int fd, uint32_t events, uint64_t key);
  void Remove(int fd);

  // Waits up to timeout_ms (-1: without bound) and fills *pReady with the
  // sockets that are ready, in no particular order. Answers their count,
  // 0 on time-out or when a signal cut the wait short, -1 on error.
  int Wait(int timeout_ms, std::vector<SPollEvent>* pReady);

 private:
#ifdef _WIN32
  struct SSet;
  SSet* m_pSet = nullptr;  // the WSAPoll array, its keys and an index by socket
#else
  int m_hSet = -1;       // the epoll descriptor
  size_t m_nCount = 0;   // descriptors in the set: one wait sees them all
#endif
};

// A wake-up for a CPoller's wait, signalled from any thread.
class CWakeup {
 public:
  CWakeup() = default;
  ~CWakeup();
  CWakeup(const CWakeup&) = delete;
  CWakeup& operator=(const CWakeup&) = delete;

  bool Open();
  void Close();
  int Fd() const { return m_hRead; }  // goes into the set with POLL_IN
  void Signal();                      // any thread; never blocks
  void Drain();                       // the waiting thread, once woken

 private:
  // Opened and closed by the owner while no other thread can signal; then
  // read-only for the signalling threads.
  int m_hRead = -1;
};

// Many links need many descriptors: takes what the hard limit allows
// (nothing to do on Windows).
void RaiseDescriptorLimit();

}  // namespace tessor::platform
