#include "platform/Clock.h"

#include <atomic>
#include <mutex>
#include <time.h>

namespace tessor::platform {

namespace {
// The override is test-only; its flag keeps the common path lock-free.
std::atomic<bool> g_bClockOverride{false};
std::mutex& OverrideLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used at exit
  return *lock;
}
std::function<SLocalTime()>& OverrideFn() {
  static auto* fn = new std::function<SLocalTime()>;
  return *fn;
}
}  // namespace

SLocalTime GetLocalTime() {
  if (g_bClockOverride.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(OverrideLock());
    if (OverrideFn()) return OverrideFn()();
  }
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The local date and time of a second are worked out once per thread:
  // every log line reads the clock.
  thread_local time_t t_nSecond = -1;
  thread_local SLocalTime t_cached;
  if (ts.tv_sec != t_nSecond) {
    tm parts{};
    time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &parts);
    t_cached.nYear = parts.tm_year + 1900;
    t_cached.nMonth = parts.tm_mon + 1;
    t_cached.nDay = parts.tm_mday;
    t_cached.nHour = parts.tm_hour;
    t_cached.nMinute = parts.tm_min;
    t_cached.nSecond = parts.tm_sec;
    t_nSecond = ts.tv_sec;
  }
  SLocalTime t = t_cached;
  t.nMillisecond = static_cast<int>(ts.tv_nsec / 1000000L);
  return t;
}

void SetClockForTest(std::function<SLocalTime()> clock) {
  std::lock_guard<std::mutex> guard(OverrideLock());
  OverrideFn() = std::move(clock);
  g_bClockOverride.store(static_cast<bool>(OverrideFn()), std::memory_order_release);
}

}  // namespace tessor::platform
