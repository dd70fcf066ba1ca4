// Figure group: what a logged-in control costs while nothing happens: CPU
// time, wake-ups and preemptions of this process's threads over a window.
#include <unistd.h>

#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Figures.h"

namespace tessor::bench {

void RunIdle() {
  CLogFolder folder;
  CSimControl sc;
  PumpFor(2000);

  constexpr int kWindowMs = 30000;
  const std::vector<SThreadCounters> th0 = ReadThreads();
  const SSwitches s0 = ReadSwitches();
  const double cpu0 = ProcessCpuMs();
  const uint64_t t0 = NowNs();
  PumpFor(kWindowMs);
  const uint64_t t1 = NowNs();
  const double cpu1 = ProcessCpuMs();
  const SSwitches s1 = ReadSwitches();
  const std::vector<SThreadCounters> th1 = ReadThreads();

  const double minutes = static_cast<double>(t1 - t0) / 60e9;
  const double cpu = (cpu1 - cpu0) / minutes;
  const double wakeups = static_cast<double>(s1.nVoluntary - s0.nVoluntary) / minutes;
  const double preempted = static_cast<double>(s1.nInvoluntary - s0.nInvoluntary) / minutes;
  // The design's wake-ups: one readiness wait per 5 s per link, one
  // keep-alive per 10 s.
  const double needed = 2 * 12.0 + 6.0;
  // A window of fixed length can catch one more wait end per thread than the
  // period gives (the host's own end of RunFor included): three threads.
  const double slack = 3.0 / minutes;
  Note(
      Fmt("idle: measured over a %.1f s window, scaled to per minute; %d threads (host and two receive threads; "
          "the simulator runs in a child process)",
          static_cast<double>(t1 - t0) / 1e9, s1.nThreads));
  for (const auto& a : th1) {
    for (const auto& b : th0) {
      if (a.nTid != b.nTid) continue;
      Note(Fmt("idle: thread %d%s: %.3f ms CPU, %llu waits ended, %llu preemptions in the window", a.nTid,
               a.nTid == ::getpid() ? " (host)" : "", static_cast<double>(a.nCpuNs - b.nCpuNs) / 1e6,
               static_cast<unsigned long long>(a.nVoluntary - b.nVoluntary),
               static_cast<unsigned long long>(a.nInvoluntary - b.nInvoluntary)));
    }
  }
  Figure("idle_cpu", cpu, "ms/min");
  Figure("idle_wakeups", wakeups, needed, "wakeups/min");
  Figure("idle_preemptions", preempted, "switches/min");
  Target("idle_cpu<=10ms/min", cpu <= 10.0, Fmt("%.2f ms/min", cpu));
  Target("idle_no_extra_wakeups", wakeups <= needed + slack,
         Fmt("%.1f wake-ups/min against %.0f needed (+%.0f window slack)", wakeups, needed, slack));
}

}  // namespace tessor::bench
