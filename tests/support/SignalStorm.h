// CSignalStorm: a thread that sends a signal with a handler that does
// nothing to every other thread of the process about every millisecond, as
// a host's timer signals or SIGCHLD would. Every blocking call of those
// threads is interrupted (EINTR) many times while the storm lasts.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/Thread.h"

namespace tessor {

class CSignalStorm {
 public:
  CSignalStorm() {
    struct sigaction sa {};
    sa.sa_handler = &CSignalStorm::OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: interrupted calls answer EINTR
    ::sigaction(SIGUSR2, &sa, &m_old);
    m_thread = std::thread([this] { Storm(); });
  }
  ~CSignalStorm() {
    m_bStop = true;
    m_thread.join();
    ::sigaction(SIGUSR2, &m_old, nullptr);
  }
  CSignalStorm(const CSignalStorm&) = delete;
  CSignalStorm& operator=(const CSignalStorm&) = delete;

  // Signals handled so far, by any thread.
  static long Handled() { return s_nHandled.load(); }

 private:
  static void OnSignal(int) { s_nHandled.fetch_add(1, std::memory_order_relaxed); }

  void Storm() {
    const pid_t pid = ::getpid();
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!m_bStop.load()) {
      if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
          const pid_t tid = static_cast<pid_t>(::atoi(e->d_name));
          if (tid > 0 && tid != self) ::syscall(SYS_tgkill, pid, tid, SIGUSR2);
        }
        ::closedir(d);
      }
      platform::SleepMs(1);
    }
  }

  static inline std::atomic<long> s_nHandled{0};
  struct sigaction m_old {};
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

}  // namespace tessor
