#include <time.h>

#include <atomic>

#include "platform/Native.h"

namespace tessor::platform::native {

namespace {
// The last second at which the time zone was read again; any thread.
std::atomic<time_t> g_nZoneSecond{-1};
}  // namespace

SLocalTime ReadLocalTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The local date and time of a second are worked out once per thread:
  // every log line reads the clock.
  thread_local time_t t_nSecond = -1;
  thread_local SLocalTime t_cached;
  if (ts.tv_sec != t_nSecond) {
    // localtime_r reads the zone once per process: a zone changed while
    // the program runs (the zone file replaced, or daylight saving rules
    // in a new file) is read again by one thread a second, so the stamps
    // and the day's file follow local time.
    if (g_nZoneSecond.exchange(ts.tv_sec, std::memory_order_relaxed) != ts.tv_sec) ::tzset();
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

}  // namespace tessor::platform::native
