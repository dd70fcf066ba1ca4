// tessor-bench: the timing, throughput, idle and memory figures of the
// library, each measured beside its baseline in the same process. One
// figure group per command-line word; bench/run runs each in a process of
// its own so that memory and thread counters start clean.
//
// The control runs on this program's main thread, which is its host thread.
// Peers are the draining peer of BenchSupport or the simulator in a child
// process, both on 127.0.0.1 only.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/Log.h"
#include "common/RunFlag.h"
#include "link/ORVInterface.h"
#include "link/Protocol.h"
#include "platform/Clock.h"
#include "platform/HostLoop.h"
#include "platform/Thread.h"

namespace tessor::bench {
namespace {

constexpr const char* kCallID = "20240305-0001";

int16_t I2Port(uint16_t port) { return static_cast<int16_t>(port); }

// The pause pairs of the receive path: two single pauses, back to back.
std::vector<double> PausePairs(const std::vector<double>& singles) {
  std::vector<double> pairs;
  for (size_t i = 0; i + 1 < singles.size(); i += 2) pairs.push_back(singles[i] + singles[i + 1]);
  return pairs;
}

// A control on this thread connected (main link only) to a draining peer.
struct SPeerControl {
  CDrainPeer peer;
  CTessorCtrl ctrl;
  CEventLog events;
  int hPeerConn = -1;

  void Connect() {
    if (!peer.Start()) Fail("peer listen");
    if (!ctrl.CreateControlWindow()) Fail("control window");
    ctrl.AddSink(&events);
    if (ctrl.ConnectToORV("127.0.0.1", I2Port(peer.Port())) != 1) Fail("ConnectToORV to the peer");
    hPeerConn = peer.Connection(0, 3000);
    if (hPeerConn < 0) Fail("peer accept");
  }
  ~SPeerControl() {
    ctrl.RemoveSink(&events);
    ctrl.DisconnectFromORV();
  }
};

// Writes one call-id answer and pumps until the control reports it; the
// time from the write to the SetCurrentCallID event, ms.
double OneCallIdEvent(SPeerControl& pc, int i) {
  char id[32];
  ::snprintf(id, sizeof(id), "20240305-%06d", i);
  uint8_t pkt[240];
  BuildCallIdResponse(pkt, id);
  const int before = pc.events.Count(DISPID_EVENT_SETCURRENTCALLID);
  const uint64_t t0 = NowNs();
  if (!WriteAll(pc.hPeerConn, pkt, sizeof(pkt))) Fail("peer write");
  if (!Pump([&] { return pc.events.Count(DISPID_EVENT_SETCURRENTCALLID) > before; }, 3000))
    Fail("no SetCurrentCallID within 3 s");
  return NsToMs(pc.events.LastNs(DISPID_EVENT_SETCURRENTCALLID) - t0);
}

// ---- event latency ------------------------------------------------------------------------

void RunLatency() {
  CLogFolder folder;
  SPeerControl pc;
  pc.Connect();
  // Runs of samples and runs of the floor's parts alternate, so that both
  // see the same machine.
  for (int i = 0; i < 30; ++i) OneCallIdEvent(pc, i);  // warm-up
  std::vector<double> lat, singles, oneways;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 150; ++i) {
      platform::SleepMs(1);  // the receive thread is back in its readiness wait
      lat.push_back(OneCallIdEvent(pc, 100 + r * 150 + i));
    }
    const std::vector<double> p = MeasurePausesMs(200), o = MeasureOneWayMs(100);
    singles.insert(singles.end(), p.begin(), p.end());
    oneways.insert(oneways.end(), o.begin(), o.end());
  }
  const std::vector<double> pairs = PausePairs(singles);
  const double oneway = Median(oneways);
  const double floor = Median(pairs) + oneway;
  const double med = Median(lat), p99 = Percentile(lat, 99);
  Figure("pause_pair_median", Median(pairs), 2.0, "ms");
  Figure("loopback_one_way_median", oneway, "ms");
  Figure("event_latency_median", med, floor, "ms");
  Figure("event_latency_p99", p99, floor, "ms");
  Target("event_latency_median<=floor+0.3ms", med <= floor + 0.3,
         Fmt("median %.3f ms > floor %.3f + 0.3 ms", med, floor));
}

// ---- receive path alone -------------------------------------------------------------------

// The manager's place: records when a call id reaches it, on the receive thread.
class CTimingOwner : public ILinkOwner {
 public:
  void NotifyCallID(const char*) override {
    m_nLastNs.store(NowNs());
    m_nCount.fetch_add(1);
    m_nCount.notify_one();
  }
  void NotifyDisconnected(uint16_t) override {}
  void ShowLogoutAlarm(const char*, SMessageBox*) override {}
  void OnLinkLost(CORVInterface*, const std::string&) override { m_bLost = true; }
  platform::HWND GetControlHwnd() override { return 0; }
  platform::HWND GetOwnerHwnd() override { return 0; }

  std::atomic<int> m_nCount{0};
  std::atomic<uint64_t> m_nLastNs{0};
  std::atomic<bool> m_bLost{false};
};

void RunReceive() {
  CLogFolder folder;
  CDrainPeer peer;
  if (!peer.Start()) Fail("peer listen");
  CTimingOwner owner;
  g_bRun = true;
  std::shared_ptr<CORVInterface> link = CORVInterface::Create();
  link->SetOwner(&owner);
  if (!link->m_socket.Connect("127.0.0.1", peer.Port())) Fail("link connect");
  link->Start();
  const int s = peer.Connection(0, 3000);
  if (s < 0) Fail("peer accept");

  uint8_t pkt[240];
  auto one = [&](int i) {
    char id[32];
    ::snprintf(id, sizeof(id), "20240305-%06d", i);
    BuildCallIdResponse(pkt, id);
    platform::SleepMs(1);
    const int before = owner.m_nCount.load();
    const uint64_t t0 = NowNs();
    if (!WriteAll(s, pkt, sizeof(pkt))) Fail("peer write");
    const uint64_t deadline = t0 + 3000000000ULL;
    int seen;
    while ((seen = owner.m_nCount.load()) == before && NowNs() < deadline) owner.m_nCount.wait(seen);
    if (owner.m_nCount.load() == before) Fail("the link did not decode a packet within 3 s");
    return NsToMs(owner.m_nLastNs.load() - t0);
  };
  for (int i = 0; i < 30; ++i) one(i);  // warm-up
  std::vector<double> lat, singles, oneways;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 150; ++i) lat.push_back(one(100 + r * 150 + i));
    const std::vector<double> p = MeasurePausesMs(200), o = MeasureOneWayMs(100);
    singles.insert(singles.end(), p.begin(), p.end());
    oneways.insert(oneways.end(), o.begin(), o.end());
  }
  g_bRun = false;
  link->BeginTearDown();
  link->m_socket.Close();
  link->DetachOwner();
  link->WaitForExit(1000);

  const double pairs = Median(PausePairs(singles));
  const double oneway = Median(oneways);
  const double added = Median(lat) - pairs;
  Figure("receive_path_write_to_decoded_median", Median(lat), pairs + oneway, "ms");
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

// ---- request cost and WriteLog ------------------------------------------------------------------

// A log line's system calls made directly. Plain: the baseline (two
// mkdir, open O_APPEND, write, close). With checks: also what the log
// folder rule of the design asks for (the file opened with O_NOFOLLOW
// relative to a folder descriptor checked once to be a real folder of ours,
// fstat of the opened file compared with our user id): the floor that the
// design itself sets for the log writer.
struct SDirectLog {
  std::string strParent, strFolder, strPath, strName, strLine;
  const uid_t uid = ::geteuid();  // read once: the checks need the comparison, not the call
  mutable int folderFd = -1;

  // A sibling of the bench folder, so that every path has as many parts as
  // the log writer's (a longer path walk would make the baseline dearer).
  SDirectLog(const std::string& root, const char* name, size_t lineLength) {
    strParent = root + "-" + name;
    strFolder = strParent + "/log";
    const platform::SLocalTime t = platform::GetLocalTime();
    strName = Fmt("RECClient-%02d%02d.log", t.nMonth, t.nDay);
    strPath = strFolder + "/" + strName;
    strLine.assign(lineLength, 'x');
    strLine[lineLength - 2] = '\r';
    strLine[lineLength - 1] = '\n';
  }
  ~SDirectLog() {
    if (folderFd >= 0) ::close(folderFd);
    ::unlink(strPath.c_str());
    ::rmdir(strFolder.c_str());
    ::rmdir(strParent.c_str());
  }
  SDirectLog(const SDirectLog&) = delete;
  SDirectLog& operator=(const SDirectLog&) = delete;
  void Line() const {
    ::mkdir(strParent.c_str(), 0700);
    ::mkdir(strFolder.c_str(), 0700);
    int fd = ::open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = ::write(fd, strLine.data(), strLine.size());
    (void)w;
    ::close(fd);
  }
  void LineWithChecks() const {
    ::mkdir(strParent.c_str(), 0700);
    ::mkdir(strFolder.c_str(), 0700);
    struct stat st;
    if (folderFd < 0) {
      folderFd = ::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folderFd < 0) return;
      if (::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return;
    }
    int fd = ::openat(folderFd, strName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      0600);
    if (fd < 0) return;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) {
      ::close(fd);
      return;
    }
    ssize_t w = ::write(fd, strLine.data(), strLine.size());
    (void)w;
    ::close(fd);
  }
};

// The length of the line WriteLog writes for this message: the 21-character
// time stamp, the message, CR LF.
size_t LogLineLength(const std::string& message) { return 21 + message.size() + 2; }

// Runs rounds of every variant in turn (the order rotated every round) and
// answers the median of each one's per-operation times, µs.
std::vector<double> Interleaved(int rounds, const std::vector<std::function<double()>>& variants) {
  std::vector<std::vector<double>> t(variants.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < variants.size(); ++k) {
      const size_t v = (k + static_cast<size_t>(r)) % variants.size();
      t[v].push_back(variants[v]());
    }
  std::vector<double> out;
  for (auto& v : t) out.push_back(Median(v));
  return out;
}

template <typename Fn>
std::function<double()> Batch(int n, Fn fn) {
  return [n, fn]() mutable {
    const uint64_t t0 = NowNs();
    for (int i = 0; i < n; ++i) fn();
    return static_cast<double>(NowNs() - t0) / 1e3 / n;
  };
}

// The same, on three threads at once: wall time per operation.
template <typename Fn>
std::function<double()> ThreeThreads(int perThread, Fn fn) {
  return [perThread, fn]() {
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k)
      threads.emplace_back([&] {
        go.wait(0);
        for (int i = 0; i < perThread; ++i) fn();
      });
    platform::SleepMs(1);
    const uint64_t t0 = NowNs();
    go.store(1);
    go.notify_all();
    for (auto& t : threads) t.join();
    return static_cast<double>(NowNs() - t0) / 1e3 / (3 * perThread);
  };
}

void RatioFigures(const char* name, double ours, double base, double floor, const char* unit, double limit) {
  Figure(name, ours, base, unit);
  Figure(std::string(name) + "_design_floor", floor, base, unit);
  Figure(std::string(name) + "_over_design_floor", ours, floor, unit);
  const std::string why =
      Fmt("%.2fx the direct system calls; the design's own folder and file checks alone make %.2fx; ours is %.2fx of "
          "that floor",
          ours / base, floor / base, ours / floor);
  Target(Fmt("%s<=%.1fx", name, limit), ours <= limit * base, why);
}

void RunRequest() {
  CLogFolder folder;
  SPeerControl pc;
  pc.Connect();
  const int b = ConnectLoopback(pc.peer.Port());  // the baseline's own link to the same peer
  if (b < 0) Fail("baseline connect");
  if (pc.peer.Connection(1, 3000) < 0) Fail("peer accept (baseline)");

  const std::string message =
      Fmt("SendMarkInfo : Tenant(%s), DN(%s), ID(%s), CALLID(%s)", kTenant, kExtNo, kAID, kCallID);
  const SDirectLog direct(folder.Root(), "direct", LogLineLength(message));
  const SDirectLog checked(folder.Root(), "checked", LogLineLength(message));
  uint8_t mark[SIZE_MARK_INFO];
  char szTime[W_TIME];
  FormatMarkTime(szTime);
  BuildMarkInfo(mark, kExtNo, kCallID, kAID, kTenant, szTime);
  auto sendAndWait = [b, &mark] {
    ::send(b, mark, sizeof(mark), MSG_NOSIGNAL);
    pollfd p{b, POLLOUT, 0};
    ::poll(&p, 1, 100);
  };
  CTessorCtrl& ctrl = pc.ctrl;
  const std::vector<std::function<double()>> v = {
      Batch(250, [&ctrl] { ctrl.SendMarkInfo(kExtNo, kCallID, kAID, kTenant); }),
      Batch(250,
            [&direct, &sendAndWait] {
              direct.Line();
              sendAndWait();
            }),
      Batch(250,
            [&checked, &sendAndWait] {
              checked.LineWithChecks();
              sendAndWait();
            }),
  };
  Interleaved(3, v);  // warm-up
  const std::vector<double> r = Interleaved(40, v);
  RatioFigures("request_cost_SendMarkInfo", r[0], r[1], r[2], "us/call", 1.3);
  ::close(b);
}

void RunWriteLog() {
  CLogFolder folder;
  const std::string message =
      Fmt("SendMarkInfo : Tenant(%s), DN(%s), ID(%s), CALLID(%s)", kTenant, kExtNo, kAID, kCallID);
  const SDirectLog direct(folder.Root(), "direct", LogLineLength(message));
  const SDirectLog checked(folder.Root(), "checked", LogLineLength(message));
  auto ours = [] { WriteLog("SendMarkInfo : Tenant(%s), DN(%s), ID(%s), CALLID(%s)", kTenant, kExtNo, kAID, kCallID); };
  const std::vector<std::function<double()>> alone = {
      Batch(250, ours),
      Batch(250, [&direct] { direct.Line(); }),
      Batch(250, [&checked] { checked.LineWithChecks(); }),
  };
  Interleaved(3, alone);
  const std::vector<double> r1 = Interleaved(40, alone);
  RatioFigures("writelog_alone", r1[0], r1[1], r1[2], "us/line", 1.3);

  // Three threads at once; the direct calls serialised by one lock, as the
  // writer serialises its lines.
  std::mutex lock;
  const std::vector<std::function<double()>> three = {
      ThreeThreads(200, ours),
      ThreeThreads(200,
                   [&] {
                     std::lock_guard<std::mutex> guard(lock);
                     direct.Line();
                   }),
      ThreeThreads(200,
                   [&] {
                     std::lock_guard<std::mutex> guard(lock);
                     checked.LineWithChecks();
                   }),
  };
  Interleaved(2, three);
  const std::vector<double> r3 = Interleaved(30, three);
  RatioFigures("writelog_3_threads", r3[0], r3[1], r3[2], "us/line", 1.3);
}

// ---- tear-down and reconnection -------------------------------------------------------------

void RunDisconnect() {
  CLogFolder folder;
  CSimProcess sim;
  if (!sim.Start()) Fail("simulator start");
  CTessorCtrl ctrl;
  if (!ctrl.CreateControlWindow()) Fail("control window");
  CEventLog events;
  ctrl.AddSink(&events);
  std::vector<double> ms;
  for (int i = 0; i < 11; ++i) {
    if (!ConnectBothAndLogin(ctrl, events, sim.Port())) Fail("connect and log in both links");
    PumpFor(100);  // both receive threads idle in their readiness wait
    const uint64_t t0 = NowNs();
    ctrl.DisconnectFromORV();
    const double d = NsToMs(NowNs() - t0);
    if (i > 0) ms.push_back(d);
    PumpFor(20);
  }
  const double med = Median(ms);
  Figure("disconnect_two_links_median", med, 1000.0, "ms");
  Figure("disconnect_two_links_max", *std::max_element(ms.begin(), ms.end()), 1000.0, "ms");
  Target("disconnect<=20ms", med <= 20.0, Fmt("median %.3f ms", med));
  ctrl.RemoveSink(&events);
}

void RunReconnect() {
  CLogFolder folder;
  CSimProcess sim;
  if (!sim.Start()) Fail("simulator start");
  CTessorCtrl ctrl;
  if (!ctrl.CreateControlWindow()) Fail("control window");
  CEventLog events;
  ctrl.AddSink(&events);
  if (!ConnectBothAndLogin(ctrl, events, sim.Port())) Fail("connect and log in both links");
  PumpFor(200);
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    const int base = events.Count(DISPID_EVENT_LOGINSUCCESS);
    const uint64_t t0 = NowNs();
    const std::string answer = sim.Command("drop all");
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
  ctrl.RemoveSink(&events);
  ctrl.DisconnectFromORV();
}

// ---- a call id right behind other requests --------------------------------------------------

void RunCallId() {
  CLogFolder folder;
  CSimProcess sim;
  if (!sim.Start()) Fail("simulator start");
  CTessorCtrl ctrl;
  if (!ctrl.CreateControlWindow()) Fail("control window");
  CEventLog events;
  ctrl.AddSink(&events);
  if (!ConnectBothAndLogin(ctrl, events, sim.Port())) Fail("connect and log in both links");
  PumpFor(100);
  // GetCallID until SetCurrentCallID, ms.
  auto ask = [&] {
    const int before = events.Count(DISPID_EVENT_SETCURRENTCALLID);
    const uint64_t t0 = NowNs();
    ctrl.GetCallID(kExtNo, kAID, kTenant);
    if (!Pump([&] { return events.Count(DISPID_EVENT_SETCURRENTCALLID) > before; }, 3000)) Fail("no call id");
    return NsToMs(events.LastNs(DISPID_EVENT_SETCURRENTCALLID) - t0);
  };
  auto series = [&](bool behindRequests) {
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
      PumpFor(5);  // the previous exchange is acknowledged
      if (behindRequests)
        for (int k = 0; k < 5; ++k) ctrl.SendMarkInfo(kExtNo, kCallID, kAID, kTenant);
      ms.push_back(ask());
    }
    return Median(ms);
  };
  series(false);
  const double alone = series(false);
  const double behind = series(true);
  // The same with TCP_NODELAY set on the links' sockets from outside: what
  // the link would get from setting it itself.
  for (auto link : {ctrl.Manager().MainLink(), ctrl.Manager().SubLink()}) {
    int one = 1;
    if (link) ::setsockopt(link->m_socket.HandleForTest(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  const double nodelay = series(true);
  Figure("callid_answer_alone_median", alone, "ms");
  Figure("callid_answer_behind_5_requests_median", behind, alone, "ms");
  Figure("callid_answer_behind_5_requests_with_TCP_NODELAY_median", nodelay, alone, "ms");
  ctrl.RemoveSink(&events);
  ctrl.DisconnectFromORV();
}

// ---- idle cost --------------------------------------------------------------------------------

void RunIdle() {
  CLogFolder folder;
  CSimProcess sim;
  if (!sim.Start()) Fail("simulator start");
  CTessorCtrl ctrl;
  if (!ctrl.CreateControlWindow()) Fail("control window");
  CEventLog events;
  ctrl.AddSink(&events);
  if (!ConnectBothAndLogin(ctrl, events, sim.Port())) Fail("connect and log in both links");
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
  ctrl.RemoveSink(&events);
  ctrl.DisconnectFromORV();
}

// ---- memory -------------------------------------------------------------------------------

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

  auto callId = [](CTessorCtrl& c, CEventLog& ev) {
    const int before = ev.Count(DISPID_EVENT_SETCURRENTCALLID);
    c.GetCallID(kExtNo, kAID, kTenant);
    if (!Pump([&] { return ev.Count(DISPID_EVENT_SETCURRENTCALLID) > before; }, 3000)) Fail("no call id");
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
      for (int i = 0; i < ids; ++i) callId(c, ev);
    }
  };

  const SMemory m0 = ReadMemory();
  // The first control of the process: its own memory, and the pages of
  // code it is the first to run.
  auto* ctrl = new CTessorCtrl;
  if (!ctrl->CreateControlWindow()) Fail("control window");
  ctrl->AddSink(&events);
  if (!ConnectBothAndLogin(*ctrl, events, sim.Port())) Fail("connect and log in both links");
  mixed(*ctrl, events, 200);
  PumpFor(300);
  const SMemory m1 = ReadMemory();
  showGrowth("first control");

  // One more active control beside it: its own memory alone.
  {
    auto* second = new CTessorCtrl;
    if (!second->CreateControlWindow()) Fail("second control window");
    second->AddSink(&eventsB);
    if (!ConnectBothAndLogin(*second, eventsB, sim.Port())) Fail("second control: connect and log in");
    mixed(*second, eventsB, 200);
    PumpFor(300);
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

// ---- the simulator with 1000 links -----------------------------------------------------------------

void RunSim1000() {
  constexpr int kLinks = 1000;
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
  for (;;) {
    const std::string links = sim.Command("links");
    if (links.rfind(Fmt("ok %d links", kLinks), 0) == 0) break;
    if (NowNs() > acceptDeadline) Fail("the simulator did not accept 1000 links: " + links.substr(0, 80));
    platform::SleepMs(20);
  }
  uint8_t login[SIZE_LOGIN];
  BuildLogin(login, kExtNo, kAID, kPWD, kTenant);
  auto answered = [](const uint8_t* p) {
    return GetU16(p + 2) == C_LOGIN_RESULT && GetU16(p + layout::LOGIN_RESULT_CODE) == 3;
  };

  // One login at a time, on each link in turn.
  std::vector<double> seq;
  int seqOk = 0;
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
  std::vector<size_t> got(kLinks, 0);
  std::vector<std::vector<uint8_t>> replies(kLinks, std::vector<uint8_t>(SIZE_LOGIN_RESULT));
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < kLinks; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fds[static_cast<size_t>(i)], &ev);
  }
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    int remaining = kLinks;
    epoll_event evs[256];
    const uint64_t deadline = NowNs() + 10000000000ULL;
    while (remaining > 0 && NowNs() < deadline) {
      const int n = ::epoll_wait(ep, evs, 256, 100);
      for (int e = 0; e < n; ++e) {
        const size_t k = evs[e].data.u32;
        ssize_t r = ::recv(fds[k], replies[k].data() + got[k], SIZE_LOGIN_RESULT - got[k], MSG_DONTWAIT);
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
    if (doneAt[k] == 0) continue;
    burst.push_back(NsToMs(doneAt[k] - sentAt[k]));
    if (answered(replies[k].data())) ++burstOk;
  }
  for (int fd : fds) ::close(fd);
  sim.Stop();

  Figure("sim_1000_links_login_sequential_median", Median(seq), "ms");
  Figure("sim_1000_links_login_sequential_max", seq.empty() ? NAN : *std::max_element(seq.begin(), seq.end()), "ms");
  Figure("sim_1000_links_login_all_at_once_median", Median(burst), "ms");
  Figure("sim_1000_links_login_all_at_once_max", burst.empty() ? NAN : *std::max_element(burst.begin(), burst.end()),
         "ms");
  const bool all = seqOk == kLinks && burstOk == kLinks;
  const double med = std::max(Median(seq), Median(burst));
  Target("sim_1000_links_logins_answered_median<=10ms", all && med <= 10.0,
         Fmt("answered %d+%d of %d+%d, median %.3f ms", seqOk, burstOk, kLinks, kLinks, med));
}

struct SCommand {
  const char* szName;
  void (*fn)();
};
constexpr SCommand kCommands[] = {
    {"latency", RunLatency},   {"receive", RunReceive},       {"throughput", RunThroughput},   {"request", RunRequest},
    {"writelog", RunWriteLog}, {"disconnect", RunDisconnect}, {"reconnect", RunReconnect},     {"callid", RunCallId},
    {"idle", RunIdle},         {"memory", RunMemory},         {"sendmessage", RunSendMessage}, {"sim1000", RunSim1000},
};

}  // namespace
}  // namespace tessor::bench

int main(int argc, char** argv) {
  using namespace tessor::bench;
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 2) {
    for (const SCommand& c : kCommands) {
      if (::strcmp(argv[1], c.szName) == 0) {
        c.fn();
        return 0;
      }
    }
  }
  ::fprintf(stderr, "usage: %s FIGURES\n  FIGURES:", argv[0]);
  for (const SCommand& c : kCommands) ::fprintf(stderr, " %s", c.szName);
  ::fprintf(stderr, "\n");
  return 64;
}
