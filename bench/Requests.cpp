// Figure group: what a request and a log line cost beside the same system
// calls made directly (and beside the floor the log folder checks set), and
// how long a call id takes right behind other requests.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Figures.h"
#include "common/Log.h"
#include "link/Protocol.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace tessor::bench {

namespace {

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

}  // namespace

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

// ---- a call id right behind other requests --------------------------------------------------

void RunCallId() {
  CLogFolder folder;
  CSimControl sc;
  CTessorCtrl& ctrl = sc.Ctrl();
  PumpFor(100);
  auto series = [&](bool behindRequests) {
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
      PumpFor(5);  // the previous exchange is acknowledged
      if (behindRequests)
        for (int k = 0; k < 5; ++k) ctrl.SendMarkInfo(kExtNo, kCallID, kAID, kTenant);
      ms.push_back(AskCallId(ctrl, sc.Events()));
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
}

}  // namespace tessor::bench
