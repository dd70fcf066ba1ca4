// Figure group: the resident memory one control adds, and its growth over
// many requests and many reconnections. The heap allocation figures are in
// Allocs.cpp (a program of its own, with operator new replaced).
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Figures.h"
#include "common/Log.h"
#include "platform/HostLoop.h"

namespace tessor::bench {

void RunMemory() {
  CLogFolder folder;
  CSimProcess sim;
  if (!sim.Start()) Fail("simulator start");
  platform::CHostLoop::ForCurrentThread();
  WriteLog("bench: memory");
  CEventLog events, eventsB;
  // TESSOR_BENCH_SMAPS=1 prints the mappings that grew at each step.
  const bool smaps = ::getenv("TESSOR_BENCH_SMAPS") != nullptr;
  auto maps = smaps ? ReadMappings() : std::vector<std::pair<std::string, long>>();
  auto showGrowth = [&](const char* step) {
    if (!smaps) return;
    auto now = ReadMappings();
    int shown = 0;
    for (const auto& [name, kib] : MappingGrowth(maps, now))
      if (shown++ < 12) Note(Fmt("smaps %s: %+ld KiB %s", step, kib, name.c_str()));
    maps = std::move(now);
  };

  int seq = 0;
  // The requests the host sends during calls, round the kinds; the host
  // loop runs now and then, as it would between calls.
  auto requests = [&](CTessorCtrl& c, int n) {
    for (int i = 0; i < n; ++i, ++seq) {
      switch (seq % 8) {
        case 0:
          c.SendBasicInfo(kExtNo, kCallID, "0212345678", "1588", kAID, kTenant, 1);
          break;
        case 1:
          c.SendPostInfo(kExtNo, kCallID, "20240305070809", "note", kAID, kTenant);
          break;
        case 2:
          c.SendExtendInfo(kExtNo, kCallID, "name", Fmt("C%d", seq).c_str(), "01012345678", "i1", "i2", "i3", "i4",
                           "i5", kAID, kTenant);
          break;
        case 3:
          c.StartSelectRecord(kExtNo, kCallID, kAID, kTenant);
          break;
        case 4:
          c.StopSelectRecord(kExtNo, kCallID, kAID, kTenant);
          break;
        case 5:
          c.SetSelectionRecord(kExtNo, kCallID, kAID, kTenant);
          break;
        default:
          c.SendMarkInfo(kExtNo, kCallID, kAID, kTenant);
          break;
      }
      if (seq % 1000 == 999) platform::CHostLoop::ForCurrentThread()->Dispatch();
    }
  };
  // Call-id requests wait for their answers; they come in runs, since one
  // sent right behind a run of other requests waits for the server's
  // delayed acknowledgement (the link does not set TCP_NODELAY).
  auto mixed = [&](CTessorCtrl& c, CEventLog& ev, int n) {
    const int blocks = n >= 1000 ? 10 : 1;
    const int ids = n / 100 / blocks, others = n / blocks - ids;
    for (int b = 0; b < blocks; ++b) {
      requests(c, others);
      for (int i = 0; i < ids; ++i) AskCallId(c, ev);
    }
  };

  // A control logged in on both links, after a few requests.
  auto activeControl = [&](CEventLog& ev, const char* which) {
    auto* c = new CTessorCtrl;
    if (!c->CreateControlWindow()) Fail(Fmt("%s control window", which));
    c->AddSink(&ev);
    if (!ConnectBothAndLogin(*c, ev, sim.Port())) Fail(Fmt("%s control: connect and log in", which));
    mixed(*c, ev, 200);
    PumpFor(300);
    return c;
  };

  const SMemory m0 = ReadMemory();
  // The first control of the process: its own memory, and the pages of
  // code it is the first to run.
  CTessorCtrl* ctrl = activeControl(events, "first");
  const SMemory m1 = ReadMemory();
  showGrowth("first control");

  // One more active control beside it: its own memory alone.
  {
    CTessorCtrl* second = activeControl(eventsB, "second");
    const SMemory m2 = ReadMemory();
    showGrowth("second control");
    second->RemoveSink(&eventsB);
    // Destroyed without DisconnectFromORV: that clears the module-wide run
    // flag, which would end the first control's receive threads too.
    delete second;
    const long cold = m1.nRssKiB - m0.nRssKiB, more = m2.nRssKiB - m1.nRssKiB;
    Figure("rss_added_by_one_control", static_cast<double>(more), "KiB");
    Figure("rss_added_by_first_control_with_code_pages", static_cast<double>(cold), "KiB");
    Figure("rss_anon_added_by_first_control", static_cast<double>(m1.nAnonKiB - m0.nAnonKiB), "KiB");
    Figure("rss_file_added_by_first_control", static_cast<double>(m1.nFileKiB - m0.nFileKiB), "KiB");
    Note(
        Fmt("memory: one control is measured beside an active first one, so that the shared code it runs is "
            "already resident; the first control of the process also faults in %ld KiB of file-backed code "
            "(libstdc++, libc, this program's text; the kernel maps such pages in 64 KiB runs)",
            m1.nFileKiB - m0.nFileKiB));
    Target("rss_added_by_one_control<=256KiB", more <= 256,
           Fmt("%ld KiB; the first control with its code pages %ld KiB", more, cold));
  }

  mixed(*ctrl, events, 5000);
  PumpFor(100);
  const SMemory m3 = ReadMemory();
  showGrowth("warm-up requests");
  const uint64_t r0 = NowNs();
  mixed(*ctrl, events, 100000);
  const double reqSecs = static_cast<double>(NowNs() - r0) / 1e9;
  PumpFor(100);
  const SMemory m4 = ReadMemory();
  showGrowth("requests");

  auto cycle = [&] {
    ctrl->DisconnectFromORV();
    if (!ConnectBothAndLogin(*ctrl, events, sim.Port())) Fail("reconnection cycle");
  };
  for (int i = 0; i < 20; ++i) cycle();
  PumpFor(100);
  const SMemory m5 = ReadMemory();
  showGrowth("warm-up reconnections");
  const uint64_t c0 = NowNs();
  for (int i = 0; i < 100; ++i) cycle();
  const double cycSecs = static_cast<double>(NowNs() - c0) / 1e9;
  PumpFor(100);
  const SMemory m6 = ReadMemory();
  showGrowth("reconnections");

  // Within page noise: two pages.
  constexpr long kNoiseKiB = 8;
  Note(
      Fmt("memory: 100000 requests (basic, post, extend, three selection kinds, mark; 1%% call ids, each waited "
          "for) took %.1f s",
          reqSecs));
  Note(
      Fmt("memory: the 100 reconnections are DisconnectFromORV + ConnectToORV + LoginToORV + ConnectToORV2 "
          "(which logs in by itself) cycles, %.1f s in all, instead of 100 link losses at 5 s each",
          cycSecs));
  Figure("rss_growth_100k_requests", static_cast<double>(m4.nRssKiB - m3.nRssKiB), "KiB");
  Figure("rss_growth_100_reconnections", static_cast<double>(m6.nRssKiB - m5.nRssKiB), "KiB");
  Target("rss_growth_requests=0", m4.nRssKiB - m3.nRssKiB <= kNoiseKiB, Fmt("%ld KiB", m4.nRssKiB - m3.nRssKiB));
  Target("rss_growth_reconnections=0", m6.nRssKiB - m5.nRssKiB <= kNoiseKiB, Fmt("%ld KiB", m6.nRssKiB - m5.nRssKiB));
  ctrl->RemoveSink(&events);
  ctrl->DisconnectFromORV();
  delete ctrl;
}

}  // namespace tessor::bench
