// What every benchmark program shares, with no part of the library in it:
// the report lines, the clock and statistics, and readings of CPU time and
// wake-ups from /proc. tessor_bench_support builds on it; the programs that
// use the library through libtessor.so only (tessor-bench-bridge,
// tessor-bench-adapters) link it alone.
//
// Every figure is printed as one line
//   FIGURE name ours baseline ratio unit
// and every target as
//   TARGET name met            or   TARGET name missed (why)
// which bench/run gathers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessor::bench {

// ---- report lines -------------------------------------------------------------

// ratio = ours / baseline.
void Figure(const std::string& name, double ours, double baseline, const char* unit);
// A figure without a baseline (printed "-").
void Figure(const std::string& name, double ours, const char* unit);
void Target(const std::string& name, bool met, const std::string& why = std::string());
void Note(const std::string& text);
// Something could not be run: prints "FAIL what", runs the cleanup set by
// SetFailCleanup (if any) and exits 2.
[[noreturn]] void Fail(const std::string& what);
void SetFailCleanup(void (*cleanup)());
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- time and statistics ----------------------------------------------------------

uint64_t NowNs();  // CLOCK_MONOTONIC
inline double NsToMs(uint64_t ns) { return static_cast<double>(ns) / 1e6; }
double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);  // p in [0, 100]

// ---- CPU time and wake-ups from /proc ---------------------------------------------

// A /proc file into buf (NUL-terminated); false when it cannot be read.
bool ReadProcFile(const char* path, char* buf, size_t size);
// The number after key in a /proc status text ("VmRSS:"), or -1.
long StatusField(const char* text, const char* key);

// One thread's CPU time (schedstat, ns) and its switches; each voluntary one
// ends a wait, so they count the thread's wake-ups. taskDir is a thread's
// folder in /proc ("/proc/thread-self", "/proc/self/task/TID").
struct SThreadCounters {
  int nTid = 0;
  uint64_t nCpuNs = 0;
  uint64_t nVoluntary = 0;
  uint64_t nInvoluntary = 0;
};
SThreadCounters ReadThreadCounters(const char* taskDir);
// CPU time (user + system) another process has used so far, ms.
double ProcessCpuMs(pid_t pid);

}  // namespace tessor::bench
