#include "control/TessorCtrl.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <new>
#include <optional>

#include "common/Log.h"
#include "common/RunFlag.h"
#include "common/Texts.h"
#include "common/WindowMessages.h"
#include "link/Protocol.h"

namespace tessor {

namespace {

// The argument check's copy: an absent text is the six bytes "(null)".
std::string Copy(const char* p) { return p != nullptr ? std::string(p) : std::string("(null)"); }
// What is handed on: an absent text becomes the empty text.
const char* N(const char* p) { return p != nullptr ? p : ""; }

// The null-text rule of the optional fields: exactly "(null)" becomes empty.
void NullRule(std::string& s) {
  if (s == "(null)") s.clear();
}

// One row of an argument check: a field's byte length must stay under
// nLimit, else the call is refused with text.
struct SLimit {
  int nLimit;
  TextId text;
};

// The rows by field. The login and logout requests have texts of their own
// for AID and Tenant.
constexpr SLimit ARG_EXTNO{static_cast<int>(W_EXTNO), TEXT_REFUSE_EXTNO};
constexpr SLimit ARG_AID{static_cast<int>(W_AID), TEXT_REFUSE_AID};
constexpr SLimit ARG_AID_LOGIN{static_cast<int>(W_AID), TEXT_REFUSE_AID_LOGIN};
constexpr SLimit ARG_TENANT{static_cast<int>(W_TENANT), TEXT_REFUSE_TENANT};
constexpr SLimit ARG_TENANT_LOGIN{static_cast<int>(W_TENANT), TEXT_REFUSE_TENANT_LOGIN};
constexpr SLimit ARG_PWD{static_cast<int>(W_PWD), TEXT_REFUSE_PWD};
constexpr SLimit ARG_CALLID{static_cast<int>(W_CALLID), TEXT_REFUSE_CALLID};
constexpr SLimit ARG_ANI{static_cast<int>(W_ANI), TEXT_REFUSE_ANI};
constexpr SLimit ARG_DNIS{static_cast<int>(W_DNIS), TEXT_REFUSE_DNIS};
constexpr SLimit ARG_DESC{static_cast<int>(W_DESC), TEXT_REFUSE_DESC};
constexpr SLimit ARG_START{static_cast<int>(W_TIME), TEXT_REFUSE_START};
constexpr SLimit ARG_NAME{static_cast<int>(W_NAME), TEXT_REFUSE_NAME};
constexpr SLimit ARG_CID{static_cast<int>(W_CID), TEXT_REFUSE_CID};
constexpr SLimit ARG_CTEL{static_cast<int>(W_CTEL), TEXT_REFUSE_CTEL};
constexpr SLimit ARG_INFO1{static_cast<int>(W_INFO12), TEXT_REFUSE_INFO1};
constexpr SLimit ARG_INFO2{static_cast<int>(W_INFO12), TEXT_REFUSE_INFO2};
constexpr SLimit ARG_INFO3{static_cast<int>(W_INFO345), TEXT_REFUSE_INFO3};
constexpr SLimit ARG_INFO4{static_cast<int>(W_INFO345), TEXT_REFUSE_INFO4};
constexpr SLimit ARG_INFO5{static_cast<int>(W_INFO345), TEXT_REFUSE_INFO5};

struct SCheck {
  const std::string& value;
  SLimit limit;
};

// Tests the fields in the order given. The first whose byte length reaches
// its limit refuses the call: its text is logged after "method : ", or as
// the whole line when no method is named.
bool Refused(const char* method, std::initializer_list<SCheck> checks) {
  for (const SCheck& c : checks) {
    if (static_cast<int>(c.value.size()) < c.limit.nLimit) continue;
    if (method != nullptr) {
      WriteLog("%s : %s", method, FormatText(c.limit.text, c.limit.nLimit).c_str());
    } else {
      WriteLogText(c.limit.text, c.limit.nLimit);
    }
    return true;
  }
  return false;
}

// ASCII letters compare without case; every other byte exactly. A
// double-byte character (lead byte 0x81-0xFE) matches only itself, even
// when its second byte happens to be an ASCII letter.
bool EqualsAsciiNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The session's clocks: a monotonic one for the login time-out, the wall
// clock for the time a state was entered.
int64_t MonoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CTessorCtrl::CTessorCtrl() : m_strVersion(TESSOR_VERSION), m_OcxVersion(m_strVersion), m_session(WallMs()) {}

CTessorCtrl::~CTessorCtrl() {
  // A receive thread still inside the observer is waited for by the
  // tear-down below, before any field goes.
  m_dlg.SetLinkStateObserver(nullptr);
  // The manager's child window goes with the control's window; its
  // destroy handler tears the links down.
  DestroyWindow();
}

void CTessorCtrl::Destroy(CTessorCtrl* pCtrl) {
  if (pCtrl == nullptr) return;
  if (pCtrl->m_nBusy > 0) {
    // Called from inside the control (an event handler): no more events,
    // and the destruction runs once the control's code has returned.
    pCtrl->m_bDestroyPending = true;
    // A thread that is exiting has no loop left: the control is then left
    // behind rather than freed under its own running code.
    if (auto loop = platform::CHostLoop::ForCurrentThread()) loop->PostTask([pCtrl] { Destroy(pCtrl); });
    return;
  }
  delete pCtrl;
}

bool CTessorCtrl::CreateControlWindow(platform::CWindow* pParent) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  return CreateWindowOn(pParent);
}

void CTessorCtrl::OnCreate() {
  // The manager's window is a child of ours; its result is not used.
  m_dlg.Create(this);
  m_dlg.SetCtrl(this);
  m_pLoop = platform::CHostLoop::ForCurrentThread();
  m_dlg.SetLinkStateObserver(&m_linkNotice);
  // Links made before activation are reported now.
  if (m_dlg.LinkState(true).state != ELinkState::kNone || m_dlg.LinkState(false).state != ELinkState::kNone)
    PostLinkStateNotice();
}

void CTessorCtrl::PostLinkStateNotice() {
  if (m_bLinkNoticePosted.exchange(true)) return;  // one task covers every change until it runs
  try {
    m_pLoop->PostTask([this, alive = std::weak_ptr<int>(m_pAlive)] {
      if (!alive.expired()) RunLinkStateNotice();
    });
  } catch (...) {
    m_bLinkNoticePosted = false;  // out of memory: the next change tries again
  }
}

void CTessorCtrl::RunLinkStateNotice() {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  m_bLinkNoticePosted = false;  // before reading: a change from now on posts again
  if (m_bDestroyPending) return;
  if (m_nBusy > 0) {
    // A nested loop inside a handler: wait until the control's code has returned.
    m_bLinkNoticeDeferred = true;
    return;
  }
  CBusyScope busy(*this);  // the handler may destroy the control
  // The link states read below can be ahead of reports that their links
  // queued before they changed (a forced log-out, then the link's end):
  // those reports go first, in the order the links queued them.
  for (SSlotReport r; !m_bDestroyPending && m_dlg.TakeFirstSessionReport(&r);) ApplySessionReport(r);
  if (m_bDestroyPending) return;
  for (const bool bMain : {true, false}) {
    SLinkState now = m_dlg.LinkState(bMain);
    SLinkState& last = m_lastLinkState[bMain ? 0 : 1];
    if (now == last) continue;
    last = now;
    if (m_fnLinkState) {
      const LinkStateFn fn = m_fnLinkState;  // a copy: the handler may replace itself
      fn(bMain, now);
    }
    if (m_bDestroyPending) return;
  }
  UpdateSession();
}

void CTessorCtrl::OnRequestSent(bool bMain, uint64_t nLinkSerial, ERequest e, uint64_t nSeq, const char* ExtNo,
                                const char* AID, const char* Tenant) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  m_session.OnRequestSent(bMain ? 0 : 1, nLinkSerial, e, nSeq, SSessionAgent{ExtNo, AID, Tenant}, MonoMs());
  // Outside the control's methods (the reconnection timer's re-login) the
  // link-state notice tells the host; inside, the method does as it returns.
  if (m_nBusy == 0) PostLinkStateNotice();
}

void CTessorCtrl::OnSessionReport(platform::WPARAM nId) {
  SSlotReport r;
  if (!m_dlg.TakeSessionReport(nId, &r)) return;  // taken already by a link-state notice
  ApplySessionReport(r);
}

void CTessorCtrl::ApplySessionReport(const SSlotReport& r) {
  // A link that has left its slot meanwhile (torn down) reports nothing.
  if (m_dlg.LinkSerial(r.bMain) != r.nLinkSerial) return;
  // What changed before this answer (a re-login sent by the reconnection
  // timer, a link that came up, whose notice is still queued) is reported
  // first, as its own change: a login pending only for a moment is seen.
  // The reporting link's own changes since it queued the report are not
  // news yet (a forced log-out's link closes right after its report).
  UpdateSession(r.bMain ? 0 : 1);
  if (m_bDestroyPending) return;
  m_session.OnReport(r.bMain ? 0 : 1, r.nLinkSerial, r.report);
  if (r.report.eKind == SSessionReport::EKind::kLoginAnswer && m_fnLoginResult) {
    const LoginResultFn fn = m_fnLoginResult;  // a copy: the handler may replace itself
    fn(r.bMain, r.report.nCode);
  }
  UpdateSession();
}

void CTessorCtrl::UpdateSession(int nHeldSlot) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  if (m_bDestroyPending) return;
  SSlotLink links[2];
  for (int i = 0; i < 2; ++i) links[i].eLink = m_dlg.LinkState(i == 0, &links[i].nSerial).state;
  if (nHeldSlot >= 0) {
    const ELinkState eSeen = m_session.SeenLink(nHeldSlot, links[nHeldSlot].nSerial);
    if (eSeen != ELinkState::kNone) links[nHeldSlot].eLink = eSeen;
  }
  const bool bChanged = m_session.Update(links, MonoMs(), WallMs());
  const int64_t nDeadline = m_session.Deadline();
  if (nDeadline != m_nArmedDeadline && GetSafeHwnd() != 0) {
    m_nArmedDeadline = nDeadline;
    if (nDeadline < 0) {
      platform::KillTimer(GetSafeHwnd(), TIMER_SESSION_LOGIN);
    } else {
      const int64_t nWait = std::max<int64_t>(1, nDeadline - MonoMs());
      platform::SetTimer(GetSafeHwnd(), TIMER_SESSION_LOGIN, static_cast<unsigned>(nWait));
    }
  }
  if (!bChanged || !m_fnSession) return;
  CBusyScope busy(*this);  // the handler may destroy the control
  try {
    const SessionFn fn = m_fnSession;  // a copy: the handler may replace itself
    const SSession record = m_session.Record();  // and may change the record (a nested call)
    fn(record);
  } catch (const std::bad_alloc&) {
    // Out of memory: this change is not reported; the record stays right.
  }
}

void CTessorCtrl::OnDraw() {
  const platform::SRect r = GetWindowRect();
  if (m_dlg.GetSafeHwnd() != 0) m_dlg.MoveWindow(r.nLeft, r.nTop, r.nRight - r.nLeft, r.nBottom - r.nTop, true);
}

platform::LRESULT CTessorCtrl::WindowProc(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  if ((msg < WM_SET_CALLID || msg > WM_SET_TELNUMBER) && msg != WM_SESSION_REPORT)
    return HandleMessage(msg, wParam, lParam);
  // The six messages of the receive threads, and their session reports.
  // Once the host has asked for the control's end, those still queued are
  // dropped unhandled.
  if (m_bDestroyPending) return 0;
  // Their sender waits for the answer: nothing thrown while handling one
  // (out of memory, a host's handler) may leave it waiting or reach the
  // host loop.
  try {
    return HandleMessage(msg, wParam, lParam);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return 0;
  }
}

platform::LRESULT CTessorCtrl::HandleMessage(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  CBusyScope busy(*this);
  const uint16_t low = static_cast<uint16_t>(lParam & 0xFFFF);
  const int16_t value = static_cast<int16_t>(low);  // the events carry it signed
  switch (msg) {
    case platform::WM_CREATE:
      OnCreate();
      return 0;
    case platform::WM_TIMER:
      if (wParam != TIMER_SESSION_LOGIN) return CWindow::WindowProc(msg, wParam, lParam);
      platform::KillTimer(GetSafeHwnd(), TIMER_SESSION_LOGIN);  // one-shot
      m_nArmedDeadline = -1;
      UpdateSession();
      return 0;
    case WM_SESSION_REPORT:
      OnSessionReport(wParam);
      return 0;
    case platform::WM_PAINT:
      OnDraw();
      return 0;
    case WM_SET_CALLID:
      OnSetCallID(wParam);
      return 0;
    case WM_LOGIN_SUCCESS:
      m_AStatus = 3;
      m_RType = low;
      FireEvent(DISPID_EVENT_LOGINSUCCESS, "LoginSuccess", {CVariant::I2(value)});
      return 0;
    case WM_RECTYPE_CHANGE:
      m_RType = low;
      FireEvent(DISPID_EVENT_RECTYPECHANGE, "RecTypeChange", {CVariant::I2(value)});
      return 0;
    case WM_AGENT_STATUS_CHANGE:
      m_AStatus = low;
      FireEvent(DISPID_EVENT_AGENTSTATUSCHANGE, "AgentStatusChange", {CVariant::I2(value)});
      return 0;
    case WM_DISCONNECTED:
      FireEvent(DISPID_EVENT_DISCONNECTED, "Disconnected", {CVariant::I2(value)});
      return 0;
    case WM_SET_TELNUMBER:
      OnSetTelNumber();
      return 0;
    default:
      return CWindow::WindowProc(msg, wParam, lParam);
  }
}

void CTessorCtrl::OnSetCallID(uint64_t nTurn) {
  // A copy first: the manager's buffer may change while the events run,
  // and the other link may deliver its id at once (in a nested loop).
  const std::string callID = m_dlg.TakeCallID(nTurn);
  SetCurrentCallID(callID);
}

void CTessorCtrl::SetCurrentCallID(const std::string& callID) {
  m_CallID = callID;
  WriteLog("SetCurrentCallID : CALLID(%s)", callID.c_str());
  if (callID.empty() && m_nInterval > 0) {
    // Holds the host thread and the delivering receive thread, by design.
    platform::SleepMs(m_nInterval * 1000);
    WriteLog("Sleep - %d * 1000", m_nInterval);
  }
  FireEvent(DISPID_EVENT_SETCALLID, "SetCallID", {});
  FireEvent(DISPID_EVENT_SETCURRENTCALLID, "SetCurrentCallID", {CVariant::Text(callID)});
}

void CTessorCtrl::OnSetTelNumber() {
  const std::string number = m_dlg.CopyTelNumber();
  WriteLog("SetTelNumber : PHONE(%s)", number.c_str());
  FireEvent(DISPID_EVENT_SETTELNUMBER, "SetTelNumber", {CVariant::Text(number)});
}

void CTessorCtrl::AddSink(IEventSink* pSink) {
  if (pSink != nullptr && std::find(m_sinks.begin(), m_sinks.end(), pSink) == m_sinks.end()) m_sinks.push_back(pSink);
}

void CTessorCtrl::RemoveSink(IEventSink* pSink) {
  m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), pSink), m_sinks.end());
}

void CTessorCtrl::FireEvent(int dispid, const char* name, const std::vector<CVariant>& args) {
  CBusyScope busy(*this);
  // A sink may disconnect sinks or destroy the control from inside.
  const std::vector<IEventSink*> sinks = m_sinks;
  for (IEventSink* sink : sinks) {
    if (m_bDestroyPending) return;
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) continue;
    sink->OnEvent(dispid, name, args);
  }
}

// ---- properties ---------------------------------------------------------------

void CTessorCtrl::SetCallIDProperty(const std::string& v) {
  m_CallID = v;
  SetModifiedFlag();
}
void CTessorCtrl::SetAStatus(uint16_t v) {
  m_AStatus = v;
  SetModifiedFlag();
}
void CTessorCtrl::SetRType(uint16_t v) {
  m_RType = v;
  SetModifiedFlag();
}
void CTessorCtrl::SetOcxVersion(const std::string& v) {
  m_OcxVersion = v;
  SetModifiedFlag();
}

// ---- connection and login -------------------------------------------------------

int16_t CTessorCtrl::Connect(bool bMain, const char* server, int16_t port) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  const int nPort = port;  // widened with its sign
  const std::string copy = Copy(server);
  if (bMain) {
    g_bRun = true;  // before the attempt, and also when it fails
    const bool ok = m_dlg.ConnectMain(N(server), nPort);
    WriteLog("ConnectToORV : SERVER(%s), PORT(%d)", copy.c_str(), nPort);
    WriteLog(ok ? "ConnectToORV Success." : "ConnectToORV Fail.");
    UpdateSession();
    return ok ? 1 : 0;
  }
  const bool ok = m_dlg.ConnectSub(N(server), nPort);  // may log in again (LastLogin)
  WriteLog("ConnectToORV2 : SERVER(%s), PORT(%d)", copy.c_str(), nPort);
  UpdateSession();
  return ok ? 1 : 0;
}

int16_t CTessorCtrl::ConnectToORV(const char* server, int16_t port) { return Connect(true, server, port); }
int16_t CTessorCtrl::ConnectToORV2(const char* server, int16_t port) { return Connect(false, server, port); }

int16_t CTessorCtrl::Login(bool bMain, const char* ExtNo, const char* AID, const char* PWD, const char* Tenant) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  const std::string ext = Copy(ExtNo), aid = Copy(AID), pwd = Copy(PWD), tenant = Copy(Tenant);
  // LoginToORV leaves the password untested; the encoder cuts it.
  const bool refused = bMain ? Refused(nullptr, {{ext, ARG_EXTNO}, {aid, ARG_AID_LOGIN}, {tenant, ARG_TENANT_LOGIN}})
                             : Refused(nullptr, {{ext, ARG_EXTNO},
                                                 {aid, ARG_AID_LOGIN},
                                                 {pwd, ARG_PWD},
                                                 {tenant, ARG_TENANT_LOGIN}});
  if (refused) return 0;
  m_session.OnHostCall(true);
  std::shared_ptr<CORVInterface> link = bMain ? m_dlg.MainLink() : m_dlg.SubLink();
  // The session hears of the login only if it went out.
  const bool outcome = link ? SendLoginPacket(*link, N(ExtNo), N(AID), N(PWD), N(Tenant)) : false;
  // The password is masked in the log; the packet carried it.
  WriteLog(bMain ? "LoginToORV : Tenant(%s), DN(%s), ID(%s), PWD(****)"
                 : "LoginToORV2 : Tenant(%s), DN(%s), ID(%s), PWD(****)",
           tenant.c_str(), ext.c_str(), aid.c_str());
  UpdateSession();
  return outcome ? 1 : 0;
}

int16_t CTessorCtrl::LoginToORV(const char* ExtNo, const char* AID, const char* PWD, const char* Tenant) {
  return Login(true, ExtNo, AID, PWD, Tenant);
}
int16_t CTessorCtrl::LoginToORV2(const char* ExtNo, const char* AID, const char* PWD, const char* Tenant) {
  return Login(false, ExtNo, AID, PWD, Tenant);
}

int16_t CTessorCtrl::LogOff(bool bMain, const char* ExtNo, const char* AID, const char* Tenant) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  const std::string ext = Copy(ExtNo), aid = Copy(AID), tenant = Copy(Tenant);
  if (Refused(nullptr, {{ext, ARG_EXTNO}, {aid, ARG_AID_LOGIN}, {tenant, ARG_TENANT_LOGIN}})) return 0;
  m_session.OnHostCall(false);  // a log-off, whether or not a link carries it
  std::shared_ptr<CORVInterface> link = bMain ? m_dlg.MainLink() : m_dlg.SubLink();
  const bool outcome = link ? SendLogoutPacket(*link, N(ExtNo), N(AID), N(Tenant)) : false;
  WriteLog(bMain ? "LogOffFromORV : Tenant(%s), DN(%s), ID(%s)" : "LogOffFromORV2 : Tenant(%s), DN(%s), ID(%s)",
           tenant.c_str(), ext.c_str(), aid.c_str());
  UpdateSession();
  return outcome ? 1 : 0;
}

int16_t CTessorCtrl::LogOffFromORV(const char* ExtNo, const char* AID, const char* Tenant) {
  return LogOff(true, ExtNo, AID, Tenant);
}
int16_t CTessorCtrl::LogOffFromORV2(const char* ExtNo, const char* AID, const char* Tenant) {
  return LogOff(false, ExtNo, AID, Tenant);
}

void CTessorCtrl::GetCallID(const char* ExtNo, const char* AID, const char* Tenant) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  WriteLog("call GetCallID.");
  const std::string ext = Copy(ExtNo), aid = Copy(AID), tenant = Copy(Tenant);
  if (Refused(nullptr, {{ext, ARG_EXTNO}, {aid, ARG_AID}, {tenant, ARG_TENANT}})) return;
  m_dlg.GetCallID(N(ExtNo), N(AID), N(Tenant));
  WriteLog("GetCallID : Tenant(%s), DN(%s), ID(%s)", tenant.c_str(), ext.c_str(), aid.c_str());
}

bool CTessorCtrl::DisconnectFromORV() {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  g_bRun = false;  // before the links are torn down
  m_dlg.DisconnectAll();
  m_session.OnDisconnect();  // clears the login
  UpdateSession();
  return true;
}

std::string CTessorCtrl::GetVersion() { return m_strVersion; }

// ---- call information -------------------------------------------------------------

void CTessorCtrl::SendMarkInfo(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  const std::string ext = Copy(ExtNo), callID = Copy(CallID), aid = Copy(AID), tenant = Copy(Tenant);
  if (Refused("SendMarkInfo", {{ext, ARG_EXTNO}, {aid, ARG_AID}, {callID, ARG_CALLID}, {tenant, ARG_TENANT}})) return;
  m_dlg.SendMarkInfo(N(ExtNo), N(CallID), N(AID), N(Tenant));
  WriteLog("SendMarkInfo : Tenant(%s), DN(%s), ID(%s), CALLID(%s)", tenant.c_str(), ext.c_str(), aid.c_str(),
           callID.c_str());
}

void CTessorCtrl::SendBasicInfo(const char* ExtNo, const char* CallID, const char* ANI, const char* DNIS,
                                const char* AID, const char* Tenant, int16_t type) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  const std::string ext = Copy(ExtNo), callID = Copy(CallID), aid = Copy(AID), tenant = Copy(Tenant);
  std::string ani = Copy(ANI), dnis = Copy(DNIS);
  NullRule(ani);
  NullRule(dnis);
  if (Refused("SendBasicInfo", {{ext, ARG_EXTNO},
                                {aid, ARG_AID},
                                {ani, ARG_ANI},
                                {dnis, ARG_DNIS},
                                {callID, ARG_CALLID},
                                {tenant, ARG_TENANT}}))
    return;
  m_dlg.SendBasicInfo(N(ExtNo), N(CallID), ani.c_str(), dnis.c_str(), N(AID), N(Tenant), type);
  WriteLog("SendBasicInfo : Tenant(%s), DN(%s), ID(%s), CALLID(%s), ANI(%s), DNIS(%s), TYPE(%d)", tenant.c_str(),
           ext.c_str(), aid.c_str(), callID.c_str(), ani.c_str(), dnis.c_str(), static_cast<int>(type));
}

void CTessorCtrl::SendPostInfo(const char* ExtNo, const char* CallID, const char* start, const char* desc,
                               const char* AID, const char* Tenant) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  const std::string ext = Copy(ExtNo), callID = Copy(CallID), aid = Copy(AID), tenant = Copy(Tenant);
  std::string startTime = Copy(start), note = Copy(desc);
  NullRule(note);
  NullRule(startTime);
  if (Refused("SendPostInfo", {{ext, ARG_EXTNO},
                               {aid, ARG_AID},
                               {note, ARG_DESC},
                               {callID, ARG_CALLID},
                               {startTime, ARG_START},
                               {tenant, ARG_TENANT}}))
    return;
  m_dlg.SendPostInfo(N(ExtNo), N(CallID), startTime.c_str(), note.c_str(), N(AID), N(Tenant));
  WriteLog("SendPostInfo : Tenant(%s), DN(%s), ID(%s), CALLID(%s), DESC(%s)", tenant.c_str(), ext.c_str(),
           aid.c_str(), callID.c_str(), note.c_str());
}

void CTessorCtrl::SendExtendInfo(const char* ExtNo, const char* CallID, const char* name, const char* cid,
                                 const char* ctel, const char* info1, const char* info2, const char* info3,
                                 const char* info4, const char* info5, const char* AID, const char* Tenant) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  // Parameter order; an absent text compares as the text "(null)".
  std::string args[12] = {Copy(ExtNo), Copy(CallID), Copy(name),  Copy(cid),   Copy(ctel), Copy(info1),
                          Copy(info2), Copy(info3),  Copy(info4), Copy(info5), Copy(AID),  Copy(Tenant)};
  bool bDuplicate = true;
  for (int i = 0; i < 12 && bDuplicate; ++i) bDuplicate = EqualsAsciiNoCase(args[i], m_lastExtendInfo[i]);
  if (bDuplicate) {
    WriteLog(
        "SendExtendInfo All info duplicate - EXTNO(%s), CALLID(%s), NAME(%s), CID(%s), CTEL(%s), INFO1(%s), "
        "INFO2(%s), INFO3(%s), INFO4(%s), INFO5(%s), ID(%s), TENANT(%s)",
        args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str(), args[5].c_str(),
        args[6].c_str(), args[7].c_str(), args[8].c_str(), args[9].c_str(), args[10].c_str(), args[11].c_str());
    return;
  }
  // The null-text rule, in its order: name, cid, info1..info5, ctel.
  for (int i : {2, 3, 5, 6, 7, 8, 9, 4}) NullRule(args[i]);
  // Stored before the length test: a refused call is remembered too.
  for (int i = 0; i < 12; ++i) m_lastExtendInfo[i] = args[i];
  const std::string &ext = args[0], &callID = args[1], &nm = args[2], &cidv = args[3], &tel = args[4],
                    &i1 = args[5], &i2 = args[6], &i3 = args[7], &i4 = args[8], &i5 = args[9], &aid = args[10],
                    &tenant = args[11];
  if (Refused("SendExtendInfo", {{ext, ARG_EXTNO},
                                 {aid, ARG_AID},
                                 {callID, ARG_CALLID},
                                 {tenant, ARG_TENANT},
                                 {i1, ARG_INFO1},
                                 {i2, ARG_INFO2},
                                 {i3, ARG_INFO3},
                                 {i4, ARG_INFO4},
                                 {i5, ARG_INFO5},
                                 {nm, ARG_NAME},
                                 {cidv, ARG_CID},
                                 {tel, ARG_CTEL}}))
    return;
  m_dlg.SendExtendInfo(N(ExtNo), N(CallID), nm.c_str(), cidv.c_str(), tel.c_str(), i1.c_str(), i2.c_str(),
                       i3.c_str(), i4.c_str(), i5.c_str(), N(AID), N(Tenant));
  WriteLog(
      "SendExtendInfo : Tenant(%s), DN(%s), ID(%s), CALLID(%s), NAME(%s), CID(%s), CTEL(%s), INFO1(%s), INFO2(%s), "
      "INFO3(%s), INFO4(%s), INFO5(%s)",
      tenant.c_str(), ext.c_str(), aid.c_str(), callID.c_str(), nm.c_str(), cidv.c_str(), tel.c_str(), i1.c_str(),
      i2.c_str(), i3.c_str(), i4.c_str(), i5.c_str());
}

// ---- selective recording and tuning ---------------------------------------------------

template <typename ManagerFn>
void CTessorCtrl::Selection(const char* method, const char* ExtNo, const char* CallID, const char* AID,
                            const char* Tenant, ManagerFn fn) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  const std::string ext = Copy(ExtNo), callID = Copy(CallID), aid = Copy(AID), tenant = Copy(Tenant);
  // A refusal is logged as the whole line, with no method name.
  if (Refused(nullptr, {{ext, ARG_EXTNO}, {aid, ARG_AID}, {callID, ARG_CALLID}, {tenant, ARG_TENANT}})) return;
  fn(N(ExtNo), N(CallID), N(AID), N(Tenant));
  WriteLog("%s : Tenant(%s), DN(%s), ID(%s), CALLID(%s)", method, tenant.c_str(), ext.c_str(), aid.c_str(),
           callID.c_str());
}

void CTessorCtrl::SetSelectionRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  Selection("SetSelectionRecord", ExtNo, CallID, AID, Tenant,
            [this](const char* e, const char* c, const char* a, const char* t) { m_dlg.SetSelectionRecord(e, c, a, t); });
}

void CTessorCtrl::StartSelectRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  Selection("StartSelectRecord", ExtNo, CallID, AID, Tenant,
            [this](const char* e, const char* c, const char* a, const char* t) { m_dlg.StartSelectRecord(e, c, a, t); });
}

void CTessorCtrl::StopSelectRecord(const char* ExtNo, const char* CallID, const char* AID, const char* Tenant) {
  Selection("StopSelectRecord", ExtNo, CallID, AID, Tenant,
            [this](const char* e, const char* c, const char* a, const char* t) { m_dlg.StopSelectRecord(e, c, a, t); });
}

void CTessorCtrl::SetInterval(int16_t interval) {
  TESSOR_ASSERT_ON_THREAD(m_hostThread);
  m_nInterval = interval;  // any I2, sign-extended
  WriteLog("SetInterval - %d", m_nInterval);
}

}  // namespace tessor
