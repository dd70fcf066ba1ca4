// Figure group: how fast a packet from the server becomes an event. Event
// latency and the receive path alone (each beside its floor of two receive
// pauses and the loopback transit), inbound throughput beside its ceiling,
// and the cross-thread send beside a bare eventfd round trip.
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Figures.h"
#include "platform/Thread.h"

namespace tessor::bench {

// ---- event latency ------------------------------------------------------------------------

void RunLatency() {
  CLogFolder folder;
  SPeerControl pc;
  pc.Connect();
  const SFloorSamples s = SampleBesideFloor([&pc](int i) { return OneCallIdEvent(pc, i); });
  const std::vector<double> pairs = PausePairs(s.vecPauses);
  const double oneway = Median(s.vecOneWays);
  const double floor = Median(pairs) + oneway;
  const double med = Median(s.vecSamples), p99 = Percentile(s.vecSamples, 99);
  Figure("pause_pair_median", Median(pairs), 2.0, "ms");
  Figure("loopback_one_way_median", oneway, "ms");
  Figure("event_latency_median", med, floor, "ms");
  Figure("event_latency_p99", p99, floor, "ms");
  Target("event_latency_median<=floor+0.3ms", med <= floor + 0.3,
         Fmt("median %.3f ms > floor %.3f + 0.3 ms", med, floor));
}

// ---- receive path alone -------------------------------------------------------------------

// The link decodes into the place of the manager, which records the time.
void RunReceive() {
  CLogFolder folder;
  CPeerLink link;
  link.Start();
  uint8_t pkt[240];
  const SFloorSamples s = SampleBesideFloor([&](int i) {
    char id[32];
    ::snprintf(id, sizeof(id), "20240305-%06d", i);
    BuildCallIdResponse(pkt, id);
    return link.WriteAndWaitDecoded(pkt, sizeof(pkt));
  });

  const double pairs = Median(PausePairs(s.vecPauses));
  const double oneway = Median(s.vecOneWays);
  const double med = Median(s.vecSamples);
  const double added = med - pairs;
  Figure("receive_path_write_to_decoded_median", med, pairs + oneway, "ms");
  // What the receive path adds to its two pauses; the loopback transit is
  // included (baseline column: that transit alone).
  Figure("receive_path_added_median", added, oneway, "ms");
  Target("receive_path_added<=0.3ms", added <= 0.3, Fmt("%.3f ms over the two pauses", added));
}

// ---- inbound throughput -------------------------------------------------------------------

void RunThroughput() {
  CLogFolder folder;
  SPeerControl pc;
  pc.Connect();
  for (int i = 0; i < 20; ++i) OneCallIdEvent(pc, i);

  // The peer writes every packet whole, in a send of its own, as a server
  // does, and keeps a few dozen ahead of the control: the link never waits
  // for data, and no read finds only part of a packet. Runs of packets and
  // runs of the pause alternate, so that both see the same machine.
  constexpr int kRounds = 5, kPackets = 200, kAhead = 40;
  double busySecs = 0;
  int intervals = 0;
  std::vector<double> gaps, pauses;
  pc.events.KeepCallIdTimes(kPackets);
  for (int r = 0; r < kRounds; ++r) {
    const int base = pc.events.Count(DISPID_EVENT_SETCURRENTCALLID);
    const int seenBase = pc.events.CallIdsSeen();
    pc.events.KeepCallIdTimes(kPackets);
    std::atomic<bool> wrote{true};
    std::thread writer([&] {
      const uint64_t deadline = NowNs() + 10000000000ULL;
      for (int i = 0; i < kPackets && NowNs() < deadline; ++i) {
        while (i - (pc.events.CallIdsSeen() - seenBase) >= kAhead && NowNs() < deadline) platform::SleepMs(1);
        char id[32];
        ::snprintf(id, sizeof(id), "20240305-%06d", 1000 + r * kPackets + i);
        uint8_t pkt[240];
        BuildCallIdResponse(pkt, id);
        if (!WriteAll(pc.hPeerConn, pkt, sizeof(pkt))) {
          wrote = false;
          return;
        }
      }
    });
    const bool all = Pump([&] { return pc.events.Count(DISPID_EVENT_SETCURRENTCALLID) >= base + kPackets; }, 10000);
    writer.join();
    if (!all || !wrote) Fail("throughput: not every packet arrived within 10 s");
    const auto& t = pc.events.CallIdTimes();
    busySecs += static_cast<double>(t.back() - t.front()) / 1e9;
    intervals += static_cast<int>(t.size()) - 1;
    for (size_t k = 1; k < t.size(); ++k) gaps.push_back(NsToMs(t[k] - t[k - 1]));
    const std::vector<double> p = MeasurePausesMs(200);
    pauses.insert(pauses.end(), p.begin(), p.end());
  }
  const double rate = static_cast<double>(intervals) / busySecs;
  // A rate is a mean: the ceiling takes the mean pause (equal to the median
  // on a quiet machine; under load the 1 ms sleep grows a tail).
  const double pause = std::accumulate(pauses.begin(), pauses.end(), 0.0) / static_cast<double>(pauses.size());
  const double ceiling = 1000.0 / (2.0 * pause);
  Note(
      Fmt("throughput: time between packets median %.3f ms, p90 %.3f ms; the 1 ms pause mean %.3f ms, median "
          "%.3f ms, p90 %.3f ms",
          Median(gaps), Percentile(gaps, 90), pause, Median(pauses), Percentile(pauses, 90)));
  Figure("inbound_throughput", rate, ceiling, "packets/s");
  Target("inbound_throughput>=90%_of_ceiling", rate >= 0.9 * ceiling, Fmt("%.1f of %.1f packets/s", rate, ceiling));
}

// ---- cross-thread send ----------------------------------------------------------------------

class CEchoWindow : public platform::CWindow {
 public:
  platform::LRESULT WindowProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override {
    if (msg == platform::WM_USER + 1) return l + 1;
    return CWindow::WindowProc(msg, w, l);
  }
};

void RunSendMessage() {
  constexpr int kSamples = 1000;
  CEchoWindow window;
  if (!window.CreateWindowOn(nullptr)) Fail("window");
  const platform::HWND h = window.GetSafeHwnd();
  std::vector<double> rt;
  rt.reserve(kSamples);
  std::atomic<bool> done{false};
  bool ok = true;
  std::thread sender([&] {
    for (int i = 0; i < kSamples; ++i) {
      platform::SleepMs(1);  // the host loop is idle in its wait
      const uint64_t t0 = NowNs();
      const platform::LRESULT r = platform::SendMessage(h, platform::WM_USER + 1, 0, i);
      rt.push_back(static_cast<double>(NowNs() - t0) / 1e3);
      if (r != i + 1) ok = false;
    }
    done = true;
  });
  Pump([&] { return done.load(); }, 30000);
  sender.join();
  if (!done || !ok) Fail("SendMessage round trips");

  // Baseline: the bare wake-and-answer between two threads over eventfds.
  int e1 = ::eventfd(0, EFD_CLOEXEC), e2 = ::eventfd(0, EFD_CLOEXEC);
  std::vector<double> base;
  base.reserve(kSamples);
  std::thread echo([&] {
    for (int i = 0; i < kSamples; ++i) {
      pollfd p{e1, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      uint64_t v;
      if (::read(e1, &v, sizeof(v)) != sizeof(v)) return;
      v = 1;
      if (::write(e2, &v, sizeof(v)) != sizeof(v)) return;
    }
  });
  for (int i = 0; i < kSamples; ++i) {
    platform::SleepMs(1);
    const uint64_t t0 = NowNs();
    uint64_t v = 1;
    if (::write(e1, &v, sizeof(v)) != sizeof(v)) break;
    pollfd p{e2, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    if (::read(e2, &v, sizeof(v)) != sizeof(v)) break;
    base.push_back(static_cast<double>(NowNs() - t0) / 1e3);
  }
  echo.join();
  ::close(e1);
  ::close(e2);
  Figure("sendmessage_roundtrip_median", Median(rt), Median(base), "us");
  Figure("sendmessage_roundtrip_p99", Percentile(rt, 99), Percentile(base, 99), "us");
}

}  // namespace tessor::bench
