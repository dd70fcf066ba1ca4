#include "platform/Thread.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

#include <utility>
#include <vector>

#include "platform/Native.h"

namespace tessor::platform {

namespace native {
namespace {
// Set as the list ends (trivially destructible, so still readable later in
// the thread's exit): a registration after that would never run.
thread_local bool t_bExitListEnded = false;
struct SExitList {
  std::vector<std::pair<void (*)(void*), void*>> fns;
  ~SExitList() {
    t_bExitListEnded = true;
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) it->first(it->second);
  }
};
thread_local SExitList t_exit;
}  // namespace

bool AtThreadExit(void (*fn)(void*), void* arg) {
  if (t_bExitListEnded) return false;
  t_exit.fns.emplace_back(fn, arg);
  return true;
}
}  // namespace native

void SleepMs(int ms) {
  if (ms <= 0) return;
  // An absolute monotonic deadline: a signal handled meanwhile resumes the
  // sleep without losing or adding time.
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SetPreciseTimers() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }

uint64_t MonotonicMs() { return MonotonicUs() / 1000; }

uint64_t MonotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000ULL;
}

}  // namespace tessor::platform
