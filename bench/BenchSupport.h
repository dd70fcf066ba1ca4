// What the benchmark programs that drive the control in-process share
// (beside BenchReport.h): measuring loops, a log folder of their own (BenchSupport.cpp); loopback
// sockets, a draining peer and the simulator in a child process
// (BenchPeers.cpp); an event recorder and the controls and links the
// figures measure (BenchControl.cpp); readings of the process's own
// counters in /proc (BenchProc.cpp).
//
// Every figure is printed as one line
//   FIGURE name ours baseline ratio unit
// and every target as
//   TARGET name met            or   TARGET name missed (why)
// which bench/run gathers. Everything talks to 127.0.0.1 only, and every
// loop is bounded in count and in time.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchReport.h"
#include "control/TessorCtrl.h"
#include "link/ORVInterface.h"

namespace tessor::bench {

// The harness's owners of descriptors, threads and processes are not copied.
struct SNoCopy {
  SNoCopy() = default;
  SNoCopy(const SNoCopy&) = delete;
  SNoCopy& operator=(const SNoCopy&) = delete;
};

// ---- report lines -------------------------------------------------------------


// ---- time and statistics ----------------------------------------------------------


// The receive thread's pause, measured the way it sleeps: on a thread of its
// own with precise timer slack, one SleepMs(1) after another, with a short
// gap between samples. Answers the single pauses in ms.
std::vector<double> MeasurePausesMs(int samples);
// Loopback one-way time: a 240-byte write on one socket until a thread
// blocked in poll() on the other has read it. Answers ms per sample.
std::vector<double> MeasureOneWayMs(int samples);

// The pause pairs of the receive path: two single pauses, back to back.
std::vector<double> PausePairs(const std::vector<double>& singles);

// Samples of a figure beside the parts of its floor: warm-up samples, then
// rounds of samples alternating with runs of the receive thread's pause and
// of the loopback one-way time, so that all see the same machine. Every
// sample follows a 1 ms sleep (the receive thread is back in its wait).
// one(i) takes sample i and answers it in ms.
struct SFloorSamples {
  std::vector<double> vecSamples;
  std::vector<double> vecPauses;  // single pauses
  std::vector<double> vecOneWays;
};
SFloorSamples SampleBesideFloor(const std::function<double(int)>& one);

// ---- the log folder ---------------------------------------------------------------

// A fresh folder under /tmp; TESSOR_LOG_DIR points at its "log" child. Set
// before anything logs; removed again at the end.
class CLogFolder : SNoCopy {
 public:
  CLogFolder();
  ~CLogFolder();
  const std::string& Root() const { return m_strRoot; }
  const std::string& LogDir() const { return m_strLog; }

 private:
  std::string m_strRoot;
  std::string m_strLog;
};

// ---- loopback sockets ---------------------------------------------------------------

int ListenLoopback(uint16_t* port, int backlog = 16);
int ConnectLoopback(uint16_t port);  // blocking connect; -1 on failure
bool WriteAll(int fd, const void* data, size_t len, int timeout_ms = 5000);
bool ReadAll(int fd, void* data, size_t len, int timeout_ms = 5000);
// A connected TCP pair on 127.0.0.1 (both blocking, TCP_NODELAY).
bool LoopbackPair(int* a, int* b);
// Raises the soft descriptor limit to at least want (up to the hard limit).
bool RaiseFileLimit(rlim_t want);

// An inbound C_GET_RECORD_CALLID_RESPONSE (240 bytes) carrying callID at 80.
void BuildCallIdResponse(uint8_t (&buf)[240], const char* callID);

// Accepts connections on 127.0.0.1 and reads and drops whatever they send,
// on its own thread, without allocating while it runs. The benchmark writes
// to an accepted connection from its own thread.
class CDrainPeer : SNoCopy {
 public:
  ~CDrainPeer();

  bool Start();
  uint16_t Port() const { return m_nPort; }
  // The descriptor of the index-th accepted connection, waiting for it.
  int Connection(int index, int timeout_ms);
  uint64_t BytesRead() const { return m_nBytes.load(); }
  void Stop();

 private:
  static constexpr int kMaxConns = 32;
  void Loop();

  int m_hListen = -1;
  int m_hWake[2] = {-1, -1};
  uint16_t m_nPort = 0;
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_conns[kMaxConns] = {};
  int m_nConns = 0;  // guarded by m_lock
  std::atomic<uint64_t> m_nBytes{0};
  char m_buf[65536];  // the peer thread's; a member, not thread-local: TLS would grow every thread's stack
  std::thread m_thread;
};

// The simulator in a child process, so that its thread and its memory stay
// out of this process's counters. Start before this process has threads.
class CSimProcess : SNoCopy {
 public:
  ~CSimProcess();

  bool Start();
  uint16_t Port() const { return m_nPort; }
  // Runs one simulator command; answers its reply line.
  std::string Command(const std::string& line);
  void Stop();

 private:
  pid_t m_pid = -1;
  int m_hCmd = -1;    // write end
  int m_hReply = -1;  // read end
  uint16_t m_nPort = 0;
};

// ---- the control ---------------------------------------------------------------------

// Records the events the control fires, with the time of each, on the host thread.
class CEventLog : public IEventSink {
 public:
  void OnEvent(int dispid, const char* name, const std::vector<CVariant>& args) override;
  int Count(int dispid) const { return dispid >= 0 && dispid < 8 ? m_count[dispid] : 0; }
  uint64_t LastNs(int dispid) const { return dispid >= 0 && dispid < 8 ? m_last[dispid] : 0; }
  // Keeps the time of every SetCurrentCallID in a reserved vector.
  void KeepCallIdTimes(size_t n) {
    m_times.clear();
    m_times.reserve(n);
    m_bKeep = true;
  }
  const std::vector<uint64_t>& CallIdTimes() const { return m_times; }
  // SetCurrentCallID events so far, readable from any thread.
  int CallIdsSeen() const { return m_nCallIds.load(); }

 private:
  int m_count[8] = {};
  uint64_t m_last[8] = {};
  bool m_bKeep = false;
  std::vector<uint64_t> m_times;
  std::atomic<int> m_nCallIds{0};
};

// Pumps the host loop of this thread until pred holds or ms pass.
bool Pump(const std::function<bool()>& pred, int ms);
void PumpFor(int ms);

constexpr const char* kAID = "A100";
constexpr const char* kPWD = "1234";
constexpr const char* kTenant = "T1";
constexpr const char* kExtNo = "2001";
constexpr const char* kCallID = "20240305-0001";

// A port as the control takes it (an I2).
inline int16_t I2Port(uint16_t port) { return static_cast<int16_t>(port); }

// Connects the main and the sub link to the simulator and logs in on both;
// false when the second LoginSuccess does not come within 3 s.
bool ConnectBothAndLogin(CTessorCtrl& ctrl, CEventLog& events, uint16_t port);

// Pumps until a SetCurrentCallID beyond the first `before` has come (Fail
// after 3 s); answers the ms from t0 to it.
double WaitCallIdEvent(CEventLog& events, int before, uint64_t t0);
// GetCallID on the control, then WaitCallIdEvent: the ms from the request
// to its event.
double AskCallId(CTessorCtrl& ctrl, CEventLog& events);

// A control on this thread connected (main link only) to a draining peer.
struct SPeerControl {
  CDrainPeer peer;
  CTessorCtrl ctrl;
  CEventLog events;
  int hPeerConn = -1;

  void Connect();  // Fail()s when any step fails
  ~SPeerControl() {
    ctrl.RemoveSink(&events);
    ctrl.DisconnectFromORV();
  }
};

// Writes one call-id answer (a new id for each i) from the peer and pumps
// until the control reports it; the ms from the write to SetCurrentCallID.
double OneCallIdEvent(SPeerControl& pc, int i);

// A control on this thread beside the simulator in a child process. The
// simulator starts first, before this process has threads.
class CSimControl : SNoCopy {
 public:
  // bLogin: also connects and logs in both links (Fail()s when that fails).
  explicit CSimControl(bool bLogin = true);
  ~CSimControl();  // removes the sink and disconnects

  CTessorCtrl& Ctrl() { return *m_pCtrl; }
  CEventLog& Events() { return m_events; }
  CSimProcess& Sim() { return m_sim; }
  bool ConnectAndLogin() { return ConnectBothAndLogin(*m_pCtrl, m_events, m_sim.Port()); }

 private:
  CSimProcess m_sim;
  std::unique_ptr<CTessorCtrl> m_pCtrl;
  CEventLog m_events;
};

// A link of its own, without a control, connected to a draining peer. It is
// its own owner: it counts the call ids the link decodes and keeps the time
// of the last one (written on the receive thread, read on this one).
class CPeerLink : public ILinkOwner, SNoCopy {
 public:
  ~CPeerLink() override;  // tears the link down

  void Start();  // Fail()s when the peer or the link cannot be set up
  // Writes the packet from the peer and waits until the link has decoded
  // one more call id (Fail after 3 s); the ms from the write to the decode.
  // Allocates nothing.
  double WriteAndWaitDecoded(const uint8_t* pkt, size_t len);

  void NotifyCallID(const char*) override;
  void NotifyDisconnected(uint16_t) override {}
  void ShowLogoutAlarm(const char*, SMessageBox*) override {}
  void OnLinkLost(CORVInterface*, const std::string&) override {}
  platform::HWND GetControlHwnd() override { return 0; }
  platform::HWND GetOwnerHwnd() override { return 0; }

 private:
  CDrainPeer m_peer;
  std::shared_ptr<CORVInterface> m_pLink;
  int m_hConn = -1;
  std::atomic<int> m_nCount{0};
  std::atomic<uint64_t> m_nLastNs{0};
};

// ---- /proc --------------------------------------------------------------------------------

struct SMemory {
  long nRssKiB = 0;
  long nAnonKiB = 0;
  long nFileKiB = 0;
};
SMemory ReadMemory();

// Resident KiB per mapping ("start-end path"), from /proc/self/smaps.
std::vector<std::pair<std::string, long>> ReadMappings();
// The mappings whose resident size changed between two readings, largest
// change first (for finding where memory went).
std::vector<std::pair<std::string, long>> MappingGrowth(const std::vector<std::pair<std::string, long>>& before,
                                                        const std::vector<std::pair<std::string, long>>& after);

struct SSwitches {
  uint64_t nVoluntary = 0;
  uint64_t nInvoluntary = 0;
  int nThreads = 0;
};
// Summed over the threads of this process now.
SSwitches ReadSwitches();
std::vector<SThreadCounters> ReadThreads();
// CPU time of the whole process (every thread), ms.
double ProcessCpuMs();

}  // namespace tessor::bench
