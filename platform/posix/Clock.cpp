#include <time.h>

#include "platform/Native.h"

namespace tessor::platform::native {

SLocalTime ReadLocalTime() {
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

}  // namespace tessor::platform::native
