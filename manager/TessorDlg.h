// CTessorDlg: the connection manager. Owns the main and the sub link,
// routes every request with fail-over, hands inbound results to the
// control's window, shows the forced log-out warning, runs the keep-alive
// and reconnection timers and replaces lost links.
//
// Per slot:
//   empty --ConnectMain/Sub--> present (unconnected) --connect ok + Start--> receiving
//   receiving --link lost (receive thread)--> fresh object in the slot, reconnection
//                timer armed (every 5 s: QuickConnect, then Start); out of
//                memory: empty, nothing armed
//   waiting --timer fires with g_bRun cleared--> stays unconnected, timer killed
//   any --DisconnectAll / OnDestroy--> empty
//
// Threads. The host thread runs every request, connect, timer and
// tear-down. Receive threads run NotifyCallID, NotifyDisconnected,
// ShowLogoutAlarm, ReportSession and OnLinkLost. m_lockSlots guards the
// slots, the server texts and the port; it is never held while a message
// goes to the host thread or a box is open. Links are held in shared
// ownership, so a lost link that OnLinkLost takes out of its slot is
// released by its own thread as that thread returns.
//
// Nothing thrown escapes a receive thread's call into the manager: out of
// memory there drops the notification, or leaves a lost link's slot empty.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/ORVInterface.h"
#include "platform/HostLoop.h"
#include "platform/Thread.h"

namespace tessor {

constexpr uintptr_t TIMER_KEEPALIVE = 201;
constexpr uintptr_t TIMER_RECONNECT_MAIN = 202;
constexpr uintptr_t TIMER_RECONNECT_SUB = 203;
constexpr unsigned KEEPALIVE_PERIOD_MS = 10000;
constexpr unsigned RECONNECT_PERIOD_MS = 5000;
// Tear-down waits at most this long for a receive thread to end (the
// pause the original took); a thread held by an open box ends later and
// releases its link itself.
constexpr int TEARDOWN_WAIT_MS = 500;
constexpr int DEFAULT_PORT = 5100;

// The state of one slot, for hosts that want more than the automation
// events tell (which link, up or waiting).
enum class ELinkState {
  kNone,         // no link object in the slot
  kConnected,    // connected, no receive thread
  kReceiving,    // connected, its receive thread runs
  kLost,         // lost; the reconnection timer will try again
  kUnconnected,  // a link object that is not connected and that nothing reconnects
};
struct SLinkState {
  ELinkState state = ELinkState::kNone;
  std::string strServer;  // CP949, the whole text; "" when none
  int nPort = 0;          // lost: the port the reconnection will use
  bool operator==(const SLinkState&) const = default;
};

// Told that a slot may have changed; called on the thread that changed it
// (host or receive thread) with no lock of the manager held.
class ILinkStateObserver {
 public:
  virtual ~ILinkStateObserver() = default;
  virtual void OnLinkStateChanged() = 0;
  // Host thread: a login or log-off went out on the link in a slot
  // (nLinkSerial: that link's serial). Texts CP949.
  virtual void OnRequestSent(bool /*bMain*/, uint64_t /*nLinkSerial*/, ERequest /*e*/, uint64_t /*nSeq*/,
                             const char* /*ExtNo*/, const char* /*AID*/, const char* /*Tenant*/) {}
};

// A receive thread's session report, with the slot of its link; the
// control takes it on the host thread (WM_SESSION_REPORT).
struct SSlotReport {
  bool bMain = true;
  uint64_t nLinkSerial = 0;
  SSessionReport report;
};

class CTessorDlg : public platform::CWindow, public ILinkOwner {
 public:
  CTessorDlg();
  ~CTessorDlg() override;

  // Creates the manager's empty child window (template 201) and runs
  // OnInitDialog. Host thread.
  bool Create(platform::CWindow* pParent);
  void BindHostThread() { m_hostThread.Rebind(); }
  // Set by the control right after it created this window.
  void SetCtrl(platform::CWindow* pCtrl);

  bool ConnectMain(const char* server, int port);
  bool ConnectSub(const char* server, int port);
  void GetCallID(const char* ExtNo, const char* AID, const char* Tenant);
  void SendMarkInfo(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant);
  void SendBasicInfo(const char* ExtNo, const char* CallID, const char* ANI, const char* DNIS, const char* AID,
                     const char* Tenant, int16_t type);
  void SendPostInfo(const char* ExtNo, const char* CallID, const char* start, const char* desc, const char* AID,
                    const char* Tenant);
  void SendExtendInfo(const char* ExtNo, const char* CallID, const char* name, const char* cid, const char* ctel,
                      const char* info1, const char* info2, const char* info3, const char* info4, const char* info5,
                      const char* AID, const char* Tenant);
  void SetSelectionRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant);
  void StartSelectRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant);
  void StopSelectRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant);
  void DisconnectAll();

  // ILinkOwner, on a receive thread.
  void NotifyCallID(const char* szCallID) override;
  void NotifyDisconnected(uint16_t nReason) override;
  void ShowLogoutAlarm(const char* szAgent, SMessageBox* pBox) override;
  void OnLinkLost(CORVInterface* pLink, const std::string& strPeer) override;
  void OnReceiveEnded() override { NoteLinkStateChange(); }
  void ReportSession(CORVInterface* pLink, const SSessionReport& report) override;
  void OnRequestSent(CORVInterface* pLink, ERequest e, uint64_t nSeq, const char* ExtNo, const char* AID,
                     const char* Tenant) override;
  // The report that WM_SESSION_REPORT names (wParam), taken out of the
  // queue; false when there is none. Host thread.
  bool TakeSessionReport(platform::WPARAM nId, SSlotReport* pOut);
  // The oldest report still queued, whatever its message; false when none.
  bool TakeFirstSessionReport(SSlotReport* pOut);
  // The serial of the link in a slot, 0 when the slot is empty; any thread.
  uint64_t LinkSerial(bool bMain) const;
  platform::HWND GetControlHwnd() override;
  platform::HWND GetOwnerHwnd() override;

  // Timers and window life, host thread.
  bool OnInitDialog();
  void OnTimer(uintptr_t nIDEvent);
  void SendKeepAlive();
  void OnDestroy();
  platform::LRESULT WindowProc(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) override;

  // The link in a slot (null when empty); the object stays valid while held.
  std::shared_ptr<CORVInterface> MainLink() const;
  std::shared_ptr<CORVInterface> SubLink() const;
  // The last call id, copied under its lock.
  std::string CopyCallID() const;
  // The control's OnSetCallID: copies the call id. When the message is the
  // one the turn's holder sent (wParam its turn), it lets the next delivery
  // (the other link's) write its own at once, while the host's handlers of
  // this one still run. A WM_SET_CALLID that the host sends itself (wParam
  // 0) ends no turn: the id its holder wrote stays until its own message is
  // handled. Host thread.
  std::string TakeCallID(uint64_t nTurn);
  std::string CopyTelNumber() const;
  int Port() const;
  std::string MainServer() const;  // the 15-character field
  std::string SubServer() const;
  // The state of a slot now, and the serial of its link (0 when empty);
  // any thread.
  SLinkState LinkState(bool bMain, uint64_t* pSerial = nullptr) const;
  // Set on the host thread while no change can be reported (activation,
  // destruction); null removes it.
  void SetLinkStateObserver(ILinkStateObserver* p) { m_pStateObserver.store(p); }

  // Tests: every link this manager makes from now on (connect and
  // replacement of a lost link) comes from fn instead of
  // CORVInterface::Create; null restores it. Read on receive threads.
  using LinkFactory = std::shared_ptr<CORVInterface> (*)();
  void SetLinkFactoryForTest(LinkFactory fn) { m_pfnLinkFactory.store(fn); }

  // Fields of the manager. m_nPort, the server fields, the whole server
  // texts and the slots are guarded by m_lockSlots.
  int m_nPort = DEFAULT_PORT;
  char m_szSubServer[16];
  char m_szMainServer[16];
  char m_szCallID[128];     // guarded by m_lockCallID
  char m_szTelNumber[24];   // never written by the system
  platform::CWindow* m_pCtrl = nullptr;  // host thread only
  std::shared_ptr<CORVInterface> m_pMain;
  std::shared_ptr<CORVInterface> m_pSub;

 private:
  // Both links, copied under the lock.
  void Slots(std::shared_ptr<CORVInterface>* pMain, std::shared_ptr<CORVInterface>* pSub) const;
  bool Connect(bool bMain, const char* server, int port);
  // A new link owned by this manager; throws std::bad_alloc when out of memory.
  std::shared_ptr<CORVInterface> NewLink();
  void Reconnect(bool bMain);
  // Routing of the call-id and the four information requests.
  template <typename SendFn>
  void RouteWithFailover(bool bTestCallID, const char* CallID, SendFn send);
  template <typename SendFn>
  void SendToEveryLink(SendFn send);
  // Takes every link out of the manager and tears them down (host thread).
  void TearDownAll(bool bStop);

  void NoteLinkStateChange();

  mutable std::mutex m_lockSlots;
  int m_nSlotPort[2] = {0, 0};  // main, sub: the port of the last connection; guarded by m_lockSlots
  std::atomic<ILinkStateObserver*> m_pStateObserver{nullptr};
  std::string m_strMainServer;  // the whole texts, kept for reconnection
  std::string m_strSubServer;
  // Links taken out of a slot by OnLinkLost whose threads may not have
  // returned yet; tear-down waits for those still there. Not owned: each
  // goes with its thread.
  std::vector<std::weak_ptr<CORVInterface>> m_retired;

  mutable std::mutex m_lockCallID;  // the bytes of m_szCallID
  // One call id in m_szCallID at a time: a delivery holds the turn from
  // writing the id until the control has copied it (TakeCallID) or its
  // send has returned. m_bNotifying and m_nTurn, guarded by m_lockNotify.
  std::mutex m_lockNotify;
  std::condition_variable m_cvNotify;
  bool m_bNotifying = false;
  uint64_t m_nTurn = 0;  // counts the turns taken

  // Session reports waiting for the host thread, each with its number;
  // guarded by m_lockReports. A receive thread adds its report and queues
  // WM_SESSION_REPORT; the host thread takes it; tear-down drops those whose
  // messages went with their links.
  std::mutex m_lockReports;
  std::deque<std::pair<platform::WPARAM, SSlotReport>> m_queReports;
  platform::WPARAM m_nNextReport = 1;

  // Read by receive threads: the windows they address.
  std::atomic<platform::HWND> m_hCtrlWnd{0};
  std::atomic<platform::HWND> m_hSelfWnd{0};

  std::atomic<LinkFactory> m_pfnLinkFactory{nullptr};

  platform::CThreadChecker m_hostThread;
};

}  // namespace tessor
