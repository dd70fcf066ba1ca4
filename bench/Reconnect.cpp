// Figure group: tearing both links down, and how soon both are back and
// logged in after the server drops them.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Figures.h"

namespace tessor::bench {

void RunDisconnect() {
  CLogFolder folder;
  CSimControl sc(false);
  std::vector<double> ms;
  for (int i = 0; i < 11; ++i) {
    if (!sc.ConnectAndLogin()) Fail("connect and log in both links");
    PumpFor(100);  // both receive threads idle in their readiness wait
    const uint64_t t0 = NowNs();
    sc.Ctrl().DisconnectFromORV();
    const double d = NsToMs(NowNs() - t0);
    if (i > 0) ms.push_back(d);
    PumpFor(20);
  }
  const double med = Median(ms);
  Figure("disconnect_two_links_median", med, 1000.0, "ms");
  Figure("disconnect_two_links_max", *std::max_element(ms.begin(), ms.end()), 1000.0, "ms");
  Target("disconnect<=20ms", med <= 20.0, Fmt("median %.3f ms", med));
}

void RunReconnect() {
  CLogFolder folder;
  CSimControl sc;
  CEventLog& events = sc.Events();
  PumpFor(200);
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    const int base = events.Count(DISPID_EVENT_LOGINSUCCESS);
    const uint64_t t0 = NowNs();
    const std::string answer = sc.Sim().Command("drop all");
    if (answer.rfind("ok", 0) != 0) Fail("simulator drop: " + answer);
    // Both links come back: the figure is the later of the two logins.
    if (!Pump([&] { return events.Count(DISPID_EVENT_LOGINSUCCESS) >= base + 2; }, 9000))
      Fail("no LoginSuccess on both links within 9 s of the drop");
    ms.push_back(NsToMs(events.LastNs(DISPID_EVENT_LOGINSUCCESS) - t0));
    PumpFor(100);
  }
  const double med = Median(ms), worst = *std::max_element(ms.begin(), ms.end());
  Figure("reconnect_drop_to_login_median", med, 5000.0, "ms");
  Figure("reconnect_drop_to_login_max", worst, 5000.0, "ms");
  Target("reconnect<=5050ms", worst <= 5050.0, Fmt("worst of %zu: %.1f ms", ms.size(), worst));
}

}  // namespace tessor::bench
