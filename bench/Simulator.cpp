// Figure group: the simulator serving 1000 links, logging in one at a time
// and all at once.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Figures.h"
#include "link/Protocol.h"
#include "platform/Thread.h"

namespace tessor::bench {

// ---- the simulator with 1000 links -----------------------------------------------------------------

void RunSim1000() {
  constexpr int kLinks = 1000;
  // Four descriptors are asked for per link plus 64 spare: 4 × 1000 + 64 = 4064, the figure the
  // failure text names.
  if (!RaiseFileLimit(4 * kLinks + 64)) Fail("RLIMIT_NOFILE cannot be raised to 4064");
  CSimProcess sim;
  if (!sim.Start()) Fail("simulator start");
  std::vector<int> fds;
  for (int i = 0; i < kLinks; ++i) {
    int fd = ConnectLoopback(sim.Port());
    if (fd < 0) Fail(Fmt("connect %d", i));
    fds.push_back(fd);
  }
  // Every link accepted before the logins start.
  const uint64_t acceptDeadline = NowNs() + 10000000000ULL;
  // The simulator's "links" answer is polled every 20 ms. rfind at position 0 is a prefix test for
  // "ok 1000 links", and the wait fails after 10 s (1e10 ns).
  for (;;) {
    const std::string links = sim.Command("links");
    if (links.rfind(Fmt("ok %d links", kLinks), 0) == 0) break;
    if (NowNs() > acceptDeadline) Fail("the simulator did not accept 1000 links: " + links.substr(0, 80));
    platform::SleepMs(20);
  }
  uint8_t login[SIZE_LOGIN];
  BuildLogin(login, kExtNo, kAID, kPWD, kTenant);
  // A reply counts only if its code at offset 2 is C_LOGIN_RESULT and its result field equals 3.
  auto answered = [](const uint8_t* p) {
    return GetU16(p + 2) == C_LOGIN_RESULT && GetU16(p + layout::LOGIN_RESULT_CODE) == 3;
  };

  // One login at a time, on each link in turn.
  std::vector<double> seq;
  int seqOk = 0;
  // When a write fails or a read times out after 2000 ms, the link is skipped. It adds to neither
  // seq nor seqOk, so the median may rest on fewer samples while the target still fails.
  for (int i = 0; i < kLinks; ++i) {
    uint8_t reply[SIZE_LOGIN_RESULT];
    const uint64_t t0 = NowNs();
    if (!WriteAll(fds[static_cast<size_t>(i)], login, sizeof(login))) continue;
    if (!ReadAll(fds[static_cast<size_t>(i)], reply, sizeof(reply), 2000)) continue;
    seq.push_back(NsToMs(NowNs() - t0));
    if (answered(reply)) ++seqOk;
  }

  // All 1000 links log in at once; a reader thread takes the answers as
  // they come (epoll), while this thread is still sending.
  std::vector<uint64_t> sentAt(kLinks, 0), doneAt(kLinks, 0);
  // Bytes of each link's reply received so far, since a reply may arrive in several pieces.
  std::vector<size_t> got(kLinks, 0);
  std::vector<std::vector<uint8_t>> replies(kLinks, std::vector<uint8_t>(SIZE_LOGIN_RESULT));
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < kLinks; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The event carries the link's index so the reader can find fds, got and replies for it.
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fds[static_cast<size_t>(i)], &ev);
  }
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    int remaining = kLinks;
    epoll_event evs[256];
    const uint64_t deadline = NowNs() + 10000000000ULL;
    // The loop ends once every link has a whole reply, or after 10 s. The 100 ms wait keeps the
    // deadline checked even when nothing arrives.
    while (remaining > 0 && NowNs() < deadline) {
      const int n = ::epoll_wait(ep, evs, 256, 100);
      for (int e = 0; e < n; ++e) {
        const size_t k = evs[e].data.u32;
        // Only the bytes still missing are asked for, so a reply never overruns its buffer.
        // MSG_DONTWAIT keeps a spurious wakeup from blocking.
        ssize_t r = ::recv(fds[k], replies[k].data() + got[k], SIZE_LOGIN_RESULT - got[k], MSG_DONTWAIT);
        // Zero bytes means the simulator closed the link; a negative result, such as no data yet,
        // is just skipped.
        if (r == 0) closed = true;
        if (r <= 0) continue;
        got[k] += static_cast<size_t>(r);
        if (got[k] == SIZE_LOGIN_RESULT) {
          doneAt[k] = NowNs();
          ::epoll_ctl(ep, EPOLL_CTL_DEL, fds[k], nullptr);
          --remaining;
        }
      }
    }
  });
  const uint64_t burst0 = NowNs();
  for (int i = 0; i < kLinks; ++i) {
    sentAt[static_cast<size_t>(i)] = NowNs();
    if (!WriteAll(fds[static_cast<size_t>(i)], login, sizeof(login))) Fail("burst send");
  }
  const double sendMs = NsToMs(NowNs() - burst0);
  reader.join();
  ::close(ep);
  if (closed) Fail("the simulator closed a link");
  Note(Fmt("sim1000: sending the 1000 logins of the burst took %.1f ms", sendMs));
  std::vector<double> burst;
  int burstOk = 0;
  for (size_t k = 0; k < static_cast<size_t>(kLinks); ++k) {
    // A zero doneAt means no whole reply came before the reader's deadline, so the link is left
    // out of both the times and the count.
    if (doneAt[k] == 0) continue;
    burst.push_back(NsToMs(doneAt[k] - sentAt[k]));
    if (answered(replies[k].data())) ++burstOk;
  }
  for (int fd : fds) ::close(fd);
  sim.Stop();

  Figure("sim_1000_links_login_sequential_median", Median(seq), "ms");
  // NAN stands for the maximum when no login was timed.
  Figure("sim_1000_links_login_sequential_max", seq.empty() ? NAN : *std::max_element(seq.begin(), seq.end()), "ms");
  Figure("sim_1000_links_login_all_at_once_median", Median(burst), "ms");
  Figure("sim_1000_links_login_all_at_once_max", burst.empty() ? NAN : *std::max_element(burst.begin(), burst.end()),
         "ms");
  const bool all = seqOk == kLinks && burstOk == kLinks;
  // The target uses the worse of the two medians. Example: 0.2 ms and 4.1 ms give 4.1, which
  // passes only if all 2000 logins were answered.
  const double med = std::max(Median(seq), Median(burst));
  Target("sim_1000_links_logins_answered_median<=10ms", all && med <= 10.0,
         Fmt("answered %d+%d of %d+%d, median %.3f ms", seqOk, burstOk, kLinks, kLinks, med));
}

}  // namespace tessor::bench
