// The harness's readings of this process's own counters in /proc: memory,
// mappings, context switches, per-thread CPU time (declared in
// BenchSupport.h).
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "bench/BenchSupport.h"

namespace tessor::bench {

SMemory ReadMemory() {
  char buf[8192];
  SMemory m;
  // If the file cannot be read, a default SMemory is returned.
  if (!ReadProcFile("/proc/self/status", buf, sizeof(buf))) return m;
  m.nRssKiB = StatusField(buf, "VmRSS:");
  m.nAnonKiB = StatusField(buf, "RssAnon:");
  m.nFileKiB = StatusField(buf, "RssFile:");
  return m;
}

// Each Rss value is paired with the mapping header read most recently, as range plus path, with
// the path empty for anonymous mappings; "re" opens the file close-on-exec.
std::vector<std::pair<std::string, long>> ReadMappings() {
  std::vector<std::pair<std::string, long>> out;
  FILE* f = ::fopen("/proc/self/smaps", "re");
  if (f == nullptr) return out;
  char line[1024];
  std::string current;
  while (::fgets(line, sizeof(line), f) != nullptr) {
    if (::strncmp(line, "Rss:", 4) == 0) {
      out.emplace_back(current, ::strtol(line + 4, nullptr, 10));
    } else if (line[0] != '\0' && ::strchr(line, '-') != nullptr && ::strchr(line, ':') != nullptr &&
               ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'))) {
      // "start-end perms offset dev inode path": keep the range and the path.
      char range[64] = {0}, path[512] = {0};
      ::sscanf(line, "%63s %*s %*s %*s %*s %511[^\n]", range, path);
      current = std::string(range) + " " + path;
    }
  }
  ::fclose(f);
  return out;
}

// Mappings are matched by name, and the range is part of that name, so a moved mapping appears as
// one new and one gone; for example A 100 then 140 gives +40, and B 8 missing afterwards gives "B
// (gone)" -8, sorted by size of change.
std::vector<std::pair<std::string, long>> MappingGrowth(const std::vector<std::pair<std::string, long>>& before,
                                                        const std::vector<std::pair<std::string, long>>& after) {
  std::vector<std::pair<std::string, long>> out;
  for (const auto& [name, rss] : after) {
    long old = 0;
    for (const auto& [n0, r0] : before)
      if (n0 == name) old = r0;
    if (rss != old) out.emplace_back(name, rss - old);
  }
  for (const auto& [n0, r0] : before) {
    bool found = false;
    for (const auto& [name, rss] : after) found = found || name == n0;
    if (!found && r0 != 0) out.emplace_back(n0 + " (gone)", -r0);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return std::labs(a.second) > std::labs(b.second); });
  return out;
}

SSwitches ReadSwitches() {
  SSwitches s;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return s;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char path[128], buf[8192];
    ::snprintf(path, sizeof(path), "/proc/self/task/%s/status", e->d_name);
    // Threads that exit between readdir and the read are skipped.
    if (!ReadProcFile(path, buf, sizeof(buf))) continue;
    // The leading newline anchors each field to the start of a line, so "voluntary" cannot match
    // inside "nonvoluntary"; negative results are not added.
    const long v = StatusField(buf, "\nvoluntary_ctxt_switches:");
    const long nv = StatusField(buf, "\nnonvoluntary_ctxt_switches:");
    if (v >= 0) s.nVoluntary += static_cast<uint64_t>(v);
    if (nv >= 0) s.nInvoluntary += static_cast<uint64_t>(nv);
    ++s.nThreads;
  }
  ::closedir(d);
  return s;
}

std::vector<SThreadCounters> ReadThreads() {
  std::vector<SThreadCounters> out;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char path[128];
    ::snprintf(path, sizeof(path), "/proc/self/task/%s", e->d_name);
    SThreadCounters t = ReadThreadCounters(path);
    t.nTid = ::atoi(e->d_name);
    out.push_back(t);
  }
  ::closedir(d);
  // Sorting by thread id gives the same order from one reading to the next.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.nTid < b.nTid; });
  return out;
}

double ProcessCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace tessor::bench
