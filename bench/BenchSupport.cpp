// The harness's measuring loops and the bench's own log folder (declared
// in BenchSupport.h).
#include "bench/BenchSupport.h"

#include <ftw.h>
#include <glob.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "common/Log.h"
#include "platform/Thread.h"

namespace tessor::bench {

namespace {
// The bench folder of this process, removed also when a figure fails.
std::string& FolderRoot() {
  // Allocated and never freed, so the string is never destroyed, whatever order statics are torn
  // down in.
  static std::string* root = new std::string;
  return *root;
}

// A nonzero return from remove stops the nftw walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The folder and its siblings "ROOT-*" (the direct baselines' folders).
void RemoveFolder(const std::string& root) {
  if (root.empty()) return;
  ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  glob_t g{};
  // glob returns nonzero when nothing matches; globfree runs in either case.
  if (::glob((root + "-*").c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) ::nftw(g.gl_pathv[i], RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  ::globfree(&g);
}
}  // namespace

std::vector<double> MeasurePausesMs(int samples) {
  std::vector<double> out;
  out.reserve(static_cast<size_t>(samples));
  // out is written only by this thread and read only after join.
  std::thread t([&] {
    platform::SetPreciseTimers();  // as the receive thread does
    for (int i = 0; i < samples; ++i) {
      const uint64_t t0 = NowNs();
      platform::SleepMs(1);
      // Each sample covers the whole sleep, including the wake-up, for example 1.06 ms.
      out.push_back(NsToMs(NowNs() - t0));
    }
  });
  t.join();
  return out;
}

std::vector<double> MeasureOneWayMs(int samples) {
  int a = -1, b = -1;
  if (!LoopbackPair(&a, &b)) Fail("loopback pair for the one-way time");
  std::vector<double> out(static_cast<size_t>(samples), 0.0);
  std::atomic<uint64_t> sent_at{0};
  std::atomic<int> done{0};
  std::thread reader([&] {
    platform::SetPreciseTimers();
    uint8_t buf[240];
    for (int i = 0; i < samples; ++i) {
      pollfd p{b, POLLIN, 0};
      // After 5 s without data the reader stops, leaving done short of samples.
      if (::poll(&p, 1, 5000) != 1) break;
      if (!ReadAll(b, buf, sizeof(buf), 5000)) break;
      // sent_at is stored before the write, so each sample runs from the write to the end of
      // ReadAll.
      out[static_cast<size_t>(i)] = NsToMs(NowNs() - sent_at.load());
      done.store(i + 1);
      done.notify_one();
    }
  });
  uint8_t pkt[240];
  BuildCallIdResponse(pkt, "20240305-0001");
  for (int i = 0; i < samples; ++i) {
    platform::SleepMs(1);  // the reader is back in its wait
    sent_at.store(NowNs());
    if (!WriteAll(a, pkt, sizeof(pkt))) break;
    const uint64_t deadline = NowNs() + 5000000000ULL;
    int seen;
    while ((seen = done.load()) < i + 1 && NowNs() < deadline) done.wait(seen);
  }
  reader.join();
  ::close(a);
  ::close(b);
  // A break in either loop leaves done below samples.
  if (done.load() != samples) Fail("one-way time: the reader lost a sample");
  return out;
}

std::vector<double> PausePairs(const std::vector<double>& singles) {
  std::vector<double> pairs;
  // An odd last single is dropped: 5 singles give 2 pairs.
  for (size_t i = 0; i + 1 < singles.size(); i += 2) pairs.push_back(singles[i] + singles[i + 1]);
  return pairs;
}

SFloorSamples SampleBesideFloor(const std::function<double(int)>& one) {
  SFloorSamples s;
  // Warm-up results are discarded; measured indexes start at 100, so the four rounds use 100 to
  // 699 and never repeat a warm-up index.
  for (int i = 0; i < 30; ++i) {  // warm-up
    platform::SleepMs(1);
    one(i);
  }
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 150; ++i) {
      platform::SleepMs(1);
      s.vecSamples.push_back(one(100 + r * 150 + i));
    }
    // Each round adds 150 samples, 200 pauses and 100 one-way times; four rounds give 600, 800 and
    // 400.
    const std::vector<double> p = MeasurePausesMs(200), o = MeasureOneWayMs(100);
    s.vecPauses.insert(s.vecPauses.end(), p.begin(), p.end());
    s.vecOneWays.insert(s.vecOneWays.end(), o.begin(), o.end());
  }
  return s;
}

// ---- the log folder ---------------------------------------------------------------

CLogFolder::CLogFolder() {
  char templ[] = "/tmp/tessor-bench-XXXXXX";
  // mkdtemp fills in XXXXXX inside templ and returns templ, so the name is copied into m_strRoot
  // before templ goes out of scope.
  const char* made = ::mkdtemp(templ);
  if (made == nullptr) Fail("mkdtemp");
  m_strRoot = made;
  m_strLog = m_strRoot + "/log";
  FolderRoot() = m_strRoot;
  // The lambda captures nothing, so it converts to a plain function pointer; it reads FolderRoot
  // only when Fail runs.
  SetFailCleanup([] { RemoveFolder(FolderRoot()); });
  ::setenv("TESSOR_LOG_DIR", m_strLog.c_str(), 1);
  ReloadLogFolderForTest();
}

CLogFolder::~CLogFolder() {
  RemoveFolder(m_strRoot);
  // After the clear, a later Fail cleanup does nothing, because RemoveFolder returns on an empty
  // root.
  FolderRoot().clear();
}

}  // namespace tessor::bench
