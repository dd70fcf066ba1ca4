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
struct SExitList {
  std::vector<std::pair<void (*)(void*), void*>> fns;
  ~SExitList() {
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) it->first(it->second);
  }
};
thread_local SExitList t_exit;
}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) { t_exit.fns.emplace_back(fn, arg); }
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
