#include "manager/TessorDlg.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "common/LastLogin.h"
#include "common/Log.h"
#include "common/RunFlag.h"
#include "common/Texts.h"
#include "common/WindowMessages.h"
#include "link/Protocol.h"
#include "platform/MessageBox.h"

namespace tessor {

using platform::HWND;

namespace {
// A truncating copy into a fixed field: at most size - 1 bytes, rest zero.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  ::memset(field, 0, N);
  if (text != nullptr) ::memcpy(field, text, ::strnlen(text, N - 1));
}

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }
}  // namespace

CTessorDlg::CTessorDlg() {
  ::memset(m_szSubServer, 0, sizeof(m_szSubServer));
  ::memset(m_szMainServer, 0, sizeof(m_szMainServer));
  ::memset(m_szCallID, 0, sizeof(m_szCallID));
  ::memset(m_szTelNumber, 0, sizeof(m_szTelNumber));
}

CTessorDlg::~CTessorDlg() {
  DestroyWindow();
  // Links made while no window existed are torn down all the same: no
  // thread may outlive the manager it reports to.
  TearDownAll(false);
}

bool CTessorDlg::Create(platform::CWindow* pParent) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  if (!CreateWindowOn(pParent)) return false;
  m_hSelfWnd = GetSafeHwnd();
  OnInitDialog();
  return true;
}

void CTessorDlg::SetCtrl(platform::CWindow* pCtrl) {
  m_pCtrl = pCtrl;
  m_hCtrlWnd = pCtrl != nullptr ? pCtrl->GetSafeHwnd() : 0;
}

HWND CTessorDlg::GetControlHwnd() { return m_hCtrlWnd.load(); }
HWND CTessorDlg::GetOwnerHwnd() { return m_hSelfWnd.load(); }

void CTessorDlg::Slots(std::shared_ptr<CORVInterface>* pMain, std::shared_ptr<CORVInterface>* pSub) const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  if (pMain) *pMain = m_pMain;
  if (pSub) *pSub = m_pSub;
}

std::shared_ptr<CORVInterface> CTessorDlg::MainLink() const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  return m_pMain;
}

std::shared_ptr<CORVInterface> CTessorDlg::SubLink() const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  return m_pSub;
}

int CTessorDlg::Port() const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  return m_nPort;
}

std::string CTessorDlg::MainServer() const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  return m_szMainServer;
}

std::string CTessorDlg::SubServer() const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  return m_szSubServer;
}

std::string CTessorDlg::CopyCallID() const {
  std::lock_guard<std::mutex> guard(m_lockCallID);
  return std::string(m_szCallID, ::strnlen(m_szCallID, sizeof(m_szCallID)));
}

std::string CTessorDlg::TakeCallID(uint64_t nTurn) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  std::string callID = CopyCallID();
  {
    std::lock_guard<std::mutex> lock(m_lockNotify);
    if (nTurn == 0 || nTurn != m_nTurn) return callID;  // not the holder's message
    m_bNotifying = false;
  }
  m_cvNotify.notify_all();
  return callID;
}

std::string CTessorDlg::CopyTelNumber() const {
  return std::string(m_szTelNumber, ::strnlen(m_szTelNumber, sizeof(m_szTelNumber)));
}

SLinkState CTessorDlg::LinkState(bool bMain, uint64_t* pSerial) const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  const std::shared_ptr<CORVInterface>& slot = bMain ? m_pMain : m_pSub;
  if (pSerial != nullptr) *pSerial = slot ? slot->Serial() : 0;
  SLinkState s;
  if (!slot) return s;
  s.strServer = bMain ? m_strMainServer : m_strSubServer;
  s.nPort = m_nSlotPort[bMain ? 0 : 1];
  // The socket first: a thread ending quietly has closed it already.
  if (slot->m_socket.IsConnected()) {
    s.state = slot->IsRunning() ? ELinkState::kReceiving : ELinkState::kConnected;
  } else if (platform::IsTimerArmed(m_hSelfWnd.load(), bMain ? TIMER_RECONNECT_MAIN : TIMER_RECONNECT_SUB)) {
    s.state = ELinkState::kLost;
    s.nPort = m_nPort;  // the port given last serves the reconnection
  } else {
    s.state = ELinkState::kUnconnected;
  }
  return s;
}

void CTessorDlg::NoteLinkStateChange() {
  if (ILinkStateObserver* p = m_pStateObserver.load()) p->OnLinkStateChanged();
}

uint64_t CTessorDlg::LinkSerial(bool bMain) const {
  std::lock_guard<std::mutex> guard(m_lockSlots);
  const std::shared_ptr<CORVInterface>& slot = bMain ? m_pMain : m_pSub;
  return slot ? slot->Serial() : 0;
}

void CTessorDlg::OnRequestSent(CORVInterface* pLink, ERequest e, uint64_t nSeq, const char* ExtNo, const char* AID,
                               const char* Tenant) {
  bool bMain = false;
  {
    std::lock_guard<std::mutex> guard(m_lockSlots);
    if (m_pMain.get() == pLink)
      bMain = true;
    else if (m_pSub.get() != pLink)
      return;
  }
  if (ILinkStateObserver* p = m_pStateObserver.load())
    p->OnRequestSent(bMain, pLink->Serial(), e, nSeq, ExtNo, AID, Tenant);
}

// A link no longer in a slot (lost and replaced) has no slot to report.
void CTessorDlg::ReportSession(CORVInterface* pLink, const SSessionReport& report) {
  SSlotReport r;
  {
    std::lock_guard<std::mutex> guard(m_lockSlots);
    if (m_pMain.get() == pLink)
      r.bMain = true;
    else if (m_pSub.get() == pLink)
      r.bMain = false;
    else
      return;
  }
  const HWND hCtrl = m_hCtrlWnd.load();
  if (hCtrl == 0) return;
  try {
    r.nLinkSerial = pLink->Serial();
    r.report = report;
    platform::WPARAM nId;
    std::lock_guard<std::mutex> guard(m_lockReports);
    nId = m_nNextReport++;
    m_queReports.emplace_back(nId, std::move(r));
    // Queued, not waited for (a refusal's box follows at once), yet in
    // order with every message of the links: the host sees it in the order
    // this link received what caused it, before anything it reads later.
    // A link torn down meanwhile takes its queued messages with it.
    if (!platform::QueueMessage(hCtrl, WM_SESSION_REPORT, nId, 0)) m_queReports.pop_back();
  } catch (const std::bad_alloc&) {
    // Out of memory: the host does not hear of it.
  }
}

bool CTessorDlg::TakeFirstSessionReport(SSlotReport* pOut) {
  std::lock_guard<std::mutex> guard(m_lockReports);
  if (m_queReports.empty()) return false;
  *pOut = std::move(m_queReports.front().second);
  m_queReports.pop_front();
  return true;
}

bool CTessorDlg::TakeSessionReport(platform::WPARAM nId, SSlotReport* pOut) {
  std::lock_guard<std::mutex> guard(m_lockReports);
  for (auto it = m_queReports.begin(); it != m_queReports.end(); ++it) {
    if (it->first != nId) continue;
    *pOut = std::move(it->second);
    m_queReports.erase(it);
    return true;
  }
  return false;
}

// ---- connecting -------------------------------------------------------------

std::shared_ptr<CORVInterface> CTessorDlg::NewLink() {
  const LinkFactory make = m_pfnLinkFactory.load();
  std::shared_ptr<CORVInterface> link = make != nullptr ? make() : CORVInterface::Create();
  link->SetOwner(this);
  return link;
}

bool CTessorDlg::Connect(bool bMain, const char* server, int port) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  std::shared_ptr<CORVInterface> link;
  {
    std::lock_guard<std::mutex> guard(m_lockSlots);
    std::shared_ptr<CORVInterface>& slot = bMain ? m_pMain : m_pSub;
    if (slot) return false;  // a link object exists, connected or not
    try {
      link = NewLink();
      (bMain ? m_strMainServer : m_strSubServer) = server != nullptr ? server : "";
    } catch (const std::bad_alloc&) {
      return false;  // out of memory: the slot stays empty
    }
    m_nPort = port;
    m_nSlotPort[bMain ? 0 : 1] = port;
    CopyField(bMain ? m_szMainServer : m_szSubServer, server);
    slot = link;
  }
  bool connected = bMain ? link->ConnectWithRetry(server, port) : link->QuickConnect(server, port);
  if (!connected) return false;  // the unconnected link stays in its slot
  link->Start();  // its answer is not used
  return true;
}

bool CTessorDlg::ConnectMain(const char* server, int port) {
  const bool ok = Connect(true, server, port);
  NoteLinkStateChange();
  return ok;
}
bool CTessorDlg::ConnectSub(const char* server, int port) {
  const bool ok = Connect(false, server, port);
  NoteLinkStateChange();
  return ok;
}

// ---- routing ----------------------------------------------------------------

template <typename SendFn>
void CTessorDlg::RouteWithFailover(bool bTestCallID, const char* CallID, SendFn send) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  std::shared_ptr<CORVInterface> main, sub;
  Slots(&main, &sub);
  if (!main) return;  // nothing sent, nothing logged
  if (bTestCallID && IsEmpty(CallID)) {
    WriteLogText(TEXT_NO_CALLID);
    return;
  }
  if (send(*main)) return;
  if (sub && send(*sub)) return;
  WriteLogText(TEXT_NO_LINK);
}

template <typename SendFn>
void CTessorDlg::SendToEveryLink(SendFn send) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  std::shared_ptr<CORVInterface> main, sub;
  Slots(&main, &sub);
  if (main) send(*main);  // results ignored: every present link gets it
  if (sub) send(*sub);
}

void CTessorDlg::GetCallID(const char* ExtNo, const char* AID, const char* Tenant) {
  RouteWithFailover(false, nullptr,
                    [&](CORVInterface& link) { return SendGetCallIDPacket(link, ExtNo, AID, Tenant); });
}

void CTessorDlg::SendMarkInfo(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  RouteWithFailover(true, CallID,
                    [&](CORVInterface& link) { return SendMarkInfoPacket(link, ExtNo, CallID, AID, Tenant); });
}

void CTessorDlg::SendBasicInfo(const char* ExtNo, const char* CallID, const char* ANI, const char* DNIS,
                               const char* AID, const char* Tenant, int16_t type) {
  RouteWithFailover(true, CallID, [&](CORVInterface& link) {
    return SendBasicInfoPacket(link, ExtNo, CallID, ANI, DNIS, AID, Tenant, type);
  });
}

void CTessorDlg::SendPostInfo(const char* ExtNo, const char* CallID, const char* start, const char* desc,
                              const char* AID, const char* Tenant) {
  RouteWithFailover(true, CallID, [&](CORVInterface& link) {
    return SendPostInfoPacket(link, ExtNo, CallID, start, desc, AID, Tenant);
  });
}

void CTessorDlg::SendExtendInfo(const char* ExtNo, const char* CallID, const char* name, const char* cid,
                                const char* ctel, const char* info1, const char* info2, const char* info3,
                                const char* info4, const char* info5, const char* AID, const char* Tenant) {
  RouteWithFailover(true, CallID, [&](CORVInterface& link) {
    return SendExtendInfoPacket(link, ExtNo, CallID, name, cid, ctel, info1, info2, info3, info4, info5, AID, Tenant);
  });
}

void CTessorDlg::SetSelectionRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  if (IsEmpty(CallID)) {  // tested first, even with no link at all
    WriteLogText(TEXT_NO_CALLID);
    return;
  }
  SendToEveryLink([&](CORVInterface& link) { return SendSelectionRecordPacket(link, ExtNo, CallID, AID, Tenant); });
}

void CTessorDlg::StartSelectRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  SendToEveryLink(
      [&](CORVInterface& link) { return SendStartSelectRecordPacket(link, ExtNo, CallID, AID, Tenant); });
}

void CTessorDlg::StopSelectRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  SendToEveryLink(
      [&](CORVInterface& link) { return SendStopSelectRecordPacket(link, ExtNo, CallID, AID, Tenant); });
}

// ---- notifications (receive threads) ------------------------------------------

void CTessorDlg::NotifyCallID(const char* szCallID) {
  // One id in m_szCallID at a time, so each reaches the control as written;
  // the turn passes on as soon as the control has copied it. A link being
  // torn down gives up its turn instead of waiting for it.
  uint64_t nTurn;
  {
    std::unique_lock<std::mutex> lock(m_lockNotify);
    while (m_bNotifying) {
      if (platform::IsThreadSendCancelled()) return;
      m_cvNotify.wait_for(lock, std::chrono::milliseconds(20));
    }
    m_bNotifying = true;
    nTurn = ++m_nTurn;
  }
  // Ends this turn unless the control has passed it on already.
  struct STurn {
    CTessorDlg* p;
    uint64_t n;
    ~STurn() {
      {
        std::lock_guard<std::mutex> lock(p->m_lockNotify);
        if (p->m_nTurn == n) p->m_bNotifying = false;
      }
      p->m_cvNotify.notify_all();
    }
  } turn{this, nTurn};
  {
    std::lock_guard<std::mutex> guard(m_lockCallID);
    CopyField(m_szCallID, szCallID);  // at most 127 bytes
  }
  HWND hCtrl = m_hCtrlWnd.load();
  try {
    // wParam names the turn, so that only this message passes it on.
    if (hCtrl != 0) platform::SendMessage(hCtrl, WM_SET_CALLID, static_cast<platform::WPARAM>(nTurn), 0);
  } catch (const std::bad_alloc&) {
    // Out of memory: this id is not delivered.
  }
}

void CTessorDlg::NotifyDisconnected(uint16_t nReason) {
  HWND hCtrl = m_hCtrlWnd.load();
  try {
    if (hCtrl != 0) platform::SendMessage(hCtrl, WM_DISCONNECTED, 0, static_cast<platform::LPARAM>(nReason));
  } catch (const std::bad_alloc&) {
    // Out of memory: the host does not hear of it.
  }
}

void CTessorDlg::ShowLogoutAlarm(const char* szAgent, SMessageBox* pBox) {
  NotifyDisconnected(DISCONNECT_LOGOUT_ALARM);  // the host hears of it before the box
  try {
    const std::string dn = LastLogin().DN();
    pBox->hOwner = m_hSelfWnd.load();
    pBox->strCaption = GetText(TEXT_CAPTION_WARNING);
    pBox->strText = FormatText(TEXT_LOGOUT_ALARM, szAgent, dn.c_str());
    pBox->nStyle = platform::MB_OK | platform::MB_ICONSTOP | platform::MB_SETFOREGROUND | platform::MB_TOPMOST;
    pBox->bShow = true;
  } catch (const std::bad_alloc&) {
    pBox->bShow = false;  // out of memory: no box
  }
}

void CTessorDlg::OnLinkLost(CORVInterface* pLink, const std::string& /*strPeer*/) {
  NotifyDisconnected(DISCONNECT_LINK_LOST);
  // Declared before the lock: told after it is released.
  struct SNote {
    CTessorDlg* p;
    ~SNote() { p->NoteLinkStateChange(); }
  } note{this};
  // The lost link is recognised by its object, not by its peer's address:
  // host names, long texts and two slots on one address all work.
  std::lock_guard<std::mutex> guard(m_lockSlots);
  for (int i = 0; i < 2; ++i) {
    const bool bMain = i == 0;
    std::shared_ptr<CORVInterface>& slot = bMain ? m_pMain : m_pSub;
    if (slot.get() != pLink) continue;
    // Released by this thread as it returns (it holds the last reference);
    // until then tear-down still waits for it.
    std::erase_if(m_retired, [](const std::weak_ptr<CORVInterface>& l) { return l.expired(); });
    try {
      m_retired.push_back(slot);
    } catch (const std::bad_alloc&) {
      // Then not waited for: after the slot change this thread only returns.
    }
    slot.reset();
    if ((bMain ? m_strMainServer : m_strSubServer).empty()) return;
    try {
      slot = NewLink();
      platform::SetTimer(m_hSelfWnd.load(), bMain ? TIMER_RECONNECT_MAIN : TIMER_RECONNECT_SUB, RECONNECT_PERIOD_MS);
    } catch (const std::bad_alloc&) {
      slot.reset();  // out of memory: the slot stays empty and nothing is armed
    }
    return;
  }
  // Not in a slot: a link already let go of; nothing more to do.
}

// ---- timers -----------------------------------------------------------------

bool CTessorDlg::OnInitDialog() {
  platform::SetTimer(GetSafeHwnd(), TIMER_KEEPALIVE, KEEPALIVE_PERIOD_MS);
  return true;
}

void CTessorDlg::SendKeepAlive() {
  std::shared_ptr<CORVInterface> main, sub;
  Slots(&main, &sub);
  if (!main) return;  // the sub link gets none either
  SendKeepAlivePacket(*main);
  if (sub) SendKeepAlivePacket(*sub);
}

void CTessorDlg::Reconnect(bool bMain) {
  const uintptr_t id = bMain ? TIMER_RECONNECT_MAIN : TIMER_RECONNECT_SUB;
  platform::KillTimer(GetSafeHwnd(), id);
  // A forced log-out, DisconnectFromORV or module end since the loss: the
  // agent is never logged in again behind their back; stays killed.
  if (!g_bRun.load()) {
    NoteLinkStateChange();  // lost becomes unconnected: nothing will retry it
    return;
  }
  std::shared_ptr<CORVInterface> link;
  int port;
  {
    std::lock_guard<std::mutex> guard(m_lockSlots);
    link = bMain ? m_pMain : m_pSub;
    port = m_nPort;
  }
  if (!link) return;                         // DisconnectFromORV ran since
  if (link->m_socket.IsConnected()) return;  // nothing to do; stays killed
  try {
    std::string server;
    {
      std::lock_guard<std::mutex> guard(m_lockSlots);
      server = bMain ? m_strMainServer : m_strSubServer;
    }
    if (link->QuickConnect(server.c_str(), port, true)) {
      {
        std::lock_guard<std::mutex> guard(m_lockSlots);
        m_nSlotPort[bMain ? 0 : 1] = port;
      }
      link->Start();
      NoteLinkStateChange();
      return;
    }
    if (!g_bRun.load()) {  // cleared during the connect: stays killed
      NoteLinkStateChange();
      return;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory during the attempt: a connection it made goes, and the
    // next attempt starts clean.
    link->m_socket.Close();
  }
  platform::SetTimer(GetSafeHwnd(), id, RECONNECT_PERIOD_MS);
}

void CTessorDlg::OnTimer(uintptr_t nIDEvent) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  switch (nIDEvent) {
    case TIMER_KEEPALIVE: SendKeepAlive(); break;
    case TIMER_RECONNECT_MAIN: Reconnect(true); break;
    case TIMER_RECONNECT_SUB: Reconnect(false); break;
    default: break;
  }
}

// ---- tear-down ----------------------------------------------------------------

void CTessorDlg::TearDownAll(bool bStop) {
  // Allocates nothing: it runs from the destructor too.
  std::shared_ptr<CORVInterface> slots[2];
  std::vector<std::weak_ptr<CORVInterface>> retired;
  {
    std::lock_guard<std::mutex> guard(m_lockSlots);
    slots[0] = std::move(m_pMain);
    slots[1] = std::move(m_pSub);
    m_pMain.reset();
    m_pSub.reset();
    retired.swap(m_retired);
  }
  // Both slots, then the retired links whose threads have not yet returned.
  auto forEach = [&](auto fn) {
    for (auto& link : slots)
      if (link) fn(*link);
    for (auto& weak : retired)
      if (std::shared_ptr<CORVInterface> link = weak.lock()) fn(*link);
  };
  // Every link first leaves its loop and lets go of the host thread, then
  // the owner waits: neither link can hold up the other's tear-down.
  forEach([bStop](CORVInterface& link) {
    if (bStop) link.Stop();
    link.BeginTearDown();
    if (link.m_socket.IsConnected()) link.m_socket.Close();  // wakes its thread
  });
  forEach([](CORVInterface& link) { link.DetachOwner(); });
  {
    // Reports whose messages went with their links.
    std::lock_guard<std::mutex> guard(m_lockReports);
    m_queReports.clear();
  }
  forEach([](CORVInterface& link) { link.WaitForExit(TEARDOWN_WAIT_MS); });
  // Released here, or by a thread still held by an open box when it returns.
  NoteLinkStateChange();
}

void CTessorDlg::DisconnectAll() {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  TearDownAll(true);  // the reconnection timers stay; they find the slots empty
}

void CTessorDlg::OnDestroy() {
  platform::KillTimer(GetSafeHwnd(), TIMER_KEEPALIVE);
  platform::KillTimer(GetSafeHwnd(), TIMER_RECONNECT_SUB);
  platform::KillTimer(GetSafeHwnd(), TIMER_RECONNECT_MAIN);
  TearDownAll(false);
  m_hSelfWnd = 0;
}

platform::LRESULT CTessorDlg::WindowProc(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  switch (msg) {
    case platform::WM_TIMER:
      try {
        OnTimer(wParam);
      } catch (const std::bad_alloc&) {
        // Out of memory: this tick is skipped; a periodic timer comes again.
      }
      return 0;
    case platform::WM_DESTROY:
      OnDestroy();
      return 0;
    default:
      return CWindow::WindowProc(msg, wParam, lParam);
  }
}

}  // namespace tessor
