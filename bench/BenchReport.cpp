// The report lines, clock, statistics and /proc readings that every
// benchmark program shares (declared in BenchReport.h).
#include "bench/BenchReport.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tessor::bench {

// ---- report lines -------------------------------------------------------------

namespace {
// Formats a figure with three decimals, or "-" for NaN, so a figure without a baseline, or a ratio
// over a zero baseline, prints as "-" and not "nan".
std::string Num(double v) {
  if (std::isnan(v)) return "-";
  return Fmt("%.3f", v);
}

// Set once before any figure runs (the main thread); read by Fail.
void (*g_pFailCleanup)() = nullptr;
}  // namespace

std::string Fmt(const char* format, ...) {
  // vsnprintf writes at most 1023 characters plus the NUL, so a longer result is cut short rather
  // than overrunning buf.
  char buf[1024];
  va_list args;
  va_start(args, format);
  ::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  return buf;
}

void Figure(const std::string& name, double ours, double baseline, const char* unit) {
  // A zero baseline gives NaN, printed "-"; for example ours 3 and baseline 2 print a ratio of
  // 1.500.
  const double ratio = baseline != 0.0 ? ours / baseline : NAN;
  ::printf("FIGURE %s %s %s %s %s\n", name.c_str(), Num(ours).c_str(), Num(baseline).c_str(), Num(ratio).c_str(), unit);
  ::fflush(stdout);
}

void Figure(const std::string& name, double ours, const char* unit) {
  ::printf("FIGURE %s %s - - %s\n", name.c_str(), Num(ours).c_str(), unit);
  ::fflush(stdout);
}

void Target(const std::string& name, bool met, const std::string& why) {
  if (met)
    ::printf("TARGET %s met\n", name.c_str());
  else
    ::printf("TARGET %s missed (%s)\n", name.c_str(), why.c_str());
  ::fflush(stdout);
}

void Note(const std::string& text) {
  ::printf("NOTE %s\n", text.c_str());
  ::fflush(stdout);
}

void SetFailCleanup(void (*cleanup)()) { g_pFailCleanup = cleanup; }

void Fail(const std::string& what) {
  ::printf("FAIL %s\n", what.c_str());
  ::fflush(stdout);
  // The cleanup runs only after the FAIL line is flushed; _exit then skips atexit handlers and
  // static destructors, so the registered cleanup is the only teardown that runs.
  if (g_pFailCleanup != nullptr) g_pFailCleanup();
  ::_exit(2);
}

// ---- time and statistics ----------------------------------------------------------

uint64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// v is taken by value, so sorting leaves the caller's vector untouched; an empty vector gives NaN.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Interpolates linearly between neighbouring ranks: with 5 values and p = 90, pos = 3.6, lo = 3,
  // hi = 4 and frac = 0.6, giving v[3] + 0.6 * (v[4] - v[3]).
  const double pos = p / 100.0 * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  // At p = 100, lo is already the last index, and the min keeps hi there as well.
  const size_t hi = std::min(lo + 1, v.size() - 1);
  const double frac = pos - static_cast<double>(lo);
  return v[lo] + (v[hi] - v[lo]) * frac;
}

// With an even count the median is the mean of the two middle values: for 4 values pos = 1.5.
double Median(std::vector<double> v) { return Percentile(std::move(v), 50.0); }

// ---- CPU time and wake-ups from /proc ---------------------------------------------

long StatusField(const char* text, const char* key) {
  // Callers put a newline before the key, so "\nPid:" cannot match inside "PPid:" or "TracerPid:";
  // strtol skips the tab that follows the colon.
  const char* p = ::strstr(text, key);
  if (p == nullptr) return -1;
  return ::strtol(p + ::strlen(key), nullptr, 10);
}

bool ReadProcFile(const char* path, char* buf, size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One read of at most size - 1 bytes leaves room for the NUL; any longer file is cut at that
  // point.
  ssize_t n = ::read(fd, buf, size - 1);
  ::close(fd);
  if (n < 0) return false;
  buf[n] = '\0';
  return true;
}

SThreadCounters ReadThreadCounters(const char* taskDir) {
  SThreadCounters t;
  char path[256], buf[8192];
  ::snprintf(path, sizeof(path), "%s/schedstat", taskDir);
  // The first field of schedstat is the time on the CPU in ns; strtoull stops at the space after
  // it.
  if (ReadProcFile(path, buf, sizeof(buf))) t.nCpuNs = ::strtoull(buf, nullptr, 10);
  ::snprintf(path, sizeof(path), "%s/status", taskDir);
  if (ReadProcFile(path, buf, sizeof(buf))) {
    // A field that is not found gives -1, which is clamped to 0.
    t.nTid = static_cast<int>(std::max(0L, StatusField(buf, "\nPid:")));
    t.nVoluntary = static_cast<uint64_t>(std::max(0L, StatusField(buf, "\nvoluntary_ctxt_switches:")));
    t.nInvoluntary = static_cast<uint64_t>(std::max(0L, StatusField(buf, "\nnonvoluntary_ctxt_switches:")));
  }
  return t;
}

double ProcessCpuMs(pid_t pid) {
  char path[64], buf[4096];
  ::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  if (!ReadProcFile(path, buf, sizeof(buf))) return 0;
  // The fields after the command's name, which may hold spaces and ')'.
  const char* p = ::strrchr(buf, ')');
  if (p == nullptr) return 0;
  unsigned long long utime = 0, stime = 0;
  // After ") " the format skips the state and ten more fields, then reads utime and stime in clock
  // ticks; any mismatch answers 0.
  if (::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  // Converts ticks to ms: 250 ticks at 100 ticks per second give 2500 ms.
  return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace tessor::bench
