/*
 * Keeps a record of whether the seat is being recorded, rebuilt from latched login flags and the
 * two link states each time an input arrives. Every input method first sets or clears flags, then
 * calls Update. Update runs Derive, which checks the forced-out, refused, logged-out and
 * logging-in latches in that order and otherwise falls through to FromLinks. When the state,
 * reason or agent differs, Update stamps nSince, bumps the version and tells the observer. The
 * host must call OnTimer once Deadline() falls due, or an unanswered login stays in logging_in.
 */
#include "tools/bridge/Session.h"

namespace tessor::bridge {

namespace {

// The forced log-out warning's style: OK, the stop icon, foreground, topmost.
constexpr unsigned FORCED_OUT_BOX_STYLE = 0x50010;

bool Receiving(tessor_link_state_kind k) { return k == TESSOR_LINK_RECEIVING; }
// Lost and waiting for the 5 s timer, or connected and about to receive.
bool Coming(tessor_link_state_kind k) { return k == TESSOR_LINK_LOST || k == TESSOR_LINK_CONNECTED; }
bool InUse(tessor_link_state_kind k) { return k != TESSOR_LINK_NONE; }

}  // namespace

// The return after the switch covers values outside the enumerators.
const char* SessionStateName(ESessionState state) {
  switch (state) {
    case ESessionState::kForcedOut: return "forced_out";
    case ESessionState::kRefused: return "refused";
    case ESessionState::kLoggedOut: return "logged_out";
    case ESessionState::kLoggingIn: return "logging_in";
    case ESessionState::kLoggedIn: return "logged_in";
    case ESessionState::kDegraded: return "degraded";
    case ESessionState::kReconnecting: return "reconnecting";
    case ESessionState::kConnected: return "connected";
    case ESessionState::kUnconnected: return "unconnected";
  }
  return "unconnected";
}

// A code without a case is named with its number: 42 gives "login refused (result 42)".
std::string RefusalReason(int nResult) {
  switch (nResult) {
    case TESSOR_LOGIN_UNKNOWN_AGENT: return "unknown agent";
    case TESSOR_LOGIN_WRONG_PASSWORD: return "wrong password";
    case TESSOR_LOGIN_ALREADY_LOGGED_IN: return "agent already logged in";
    case TESSOR_LOGIN_FAILED: return "login failed";
    case TESSOR_LOGIN_TOO_MANY: return "too many logins";
    case TESSOR_LOGIN_WRONG_TENANT: return "wrong tenant";
    case TESSOR_LOGIN_NOT_RECORDABLE: return "extension cannot be recorded";
    default: return "login refused (result " + std::to_string(nResult) + ")";
  }
}

// The record starts as unconnected at construction time, with version 0 and no agent.
CSession::CSession(int64_t nowMs) { m_record.nSince = nowMs; }

CSession::SDerived CSession::FromLinks() const {
  const tessor_link_state_kind slots[] = {m_eMain, m_eSub};
  const char* names[] = {"main", "sub"};
  int nUse = 0, nRecv = 0, nComing = 0;
  std::string down;  // the slots in use that do not receive
  for (int i = 0; i < 2; ++i) {
    if (!InUse(slots[i])) continue;
    ++nUse;
    if (Receiving(slots[i])) {
      ++nRecv;
      continue;
    }
    if (Coming(slots[i])) ++nComing;
    // The first slot that is down sets its own name, and a second one turns it into "both".
    down = down.empty() ? names[i] : "both";
  }
  // Before any acceptance, only receiving matters, and no reason is given.
  if (!m_bAccepted) return {nRecv > 0 ? ESessionState::kConnected : ESessionState::kUnconnected, std::nullopt};
  if (nRecv > 0 && nRecv == nUse) return {ESessionState::kLoggedIn, std::nullopt};
  // With two slots and one receiving, at most one is down, so down names a single slot: main
  // receiving and sub lost gives degraded, "sub link lost".
  if (nRecv > 0) return {ESessionState::kDegraded, down + " link lost"};
  if (nComing > 0) return {ESessionState::kReconnecting, down == "both" ? "both links lost" : down + " link lost"};
  // This is reached when no slot is in use, or when every slot in use is neither receiving nor
  // lost or connected.
  return {ESessionState::kUnconnected, std::string("no link left to reconnect")};
}

CSession::SDerived CSession::Derive() const {
  if (m_bForcedOut) {
    std::string reason = REASON_FORCED_OUT;
    if (!m_strForcedText.empty()) reason += ": " + m_strForcedText;
    return {ESessionState::kForcedOut, reason};
  }
  if (m_bRefused) return {ESessionState::kRefused, m_strRefusal};
  if (m_bLoggedOut) return {ESessionState::kLoggedOut, std::nullopt};
  if (m_bLoggingIn) return {ESessionState::kLoggingIn, std::nullopt};
  SDerived d = FromLinks();
  // The no-answer reason is attached only while the links still give the state recorded when the
  // login timed out.
  if (m_eNoAnswerState && *m_eNoAnswerState == d.eState) d.reason = REASON_NO_ANSWER;
  return d;
}

bool CSession::Update(int64_t now, const SSession* pBefore) {
  // The unanswered login's reason lasts as long as the state it fell back to.
  if (m_eNoAnswerState && (m_bLoggingIn || FromLinks().eState != *m_eNoAnswerState)) m_eNoAnswerState.reset();
  const SDerived d = Derive();
  // Callers that change m_record.agent directly pass the record from before that change. Otherwise
  // before would already hold the new agent, and the change would go unseen.
  const SSession before = pBefore != nullptr ? *pBefore : m_record;
  // nSince moves only on a real change, so it marks when the current state began.
  if (d.eState == before.eState && d.reason == before.reason && m_record.agent == before.agent) return false;
  m_record.eState = d.eState;
  m_record.reason = d.reason;
  m_record.nSince = now;
  ++m_nVersion;
  if (m_pObserver != nullptr) m_pObserver->OnSessionChanged(m_record, before);
  return true;
}

// The link states and m_strRefusal are kept; the refusal text is read only while m_bRefused is
// set.
void CSession::ClearLogin() {
  m_bForcedOut = m_bRefused = m_bLoggedOut = m_bLoggingIn = m_bAccepted = m_bLogOffPending = false;
  m_strForcedText.clear();
  m_eNoAnswerState.reset();
}

bool CSession::OnLinks(tessor_link_state_kind main, tessor_link_state_kind sub, int64_t now) {
  m_eMain = main;
  m_eSub = sub;
  return Update(now);
}

bool CSession::OnLoginResult(tessor_link_slot /*slot*/, int nResult, int64_t now) {
  if (nResult == TESSOR_LOGIN_ACCEPTED) {
    // An acceptance while a log-off waits for its answer is dropped without re-deriving, so the
    // call reports no change.
    if (m_bLogOffPending) return false;
    // Also the library's own re-login after a reconnection: the server
    // says the agent is logged in, whatever was latched before.
    m_bForcedOut = m_bRefused = m_bLoggedOut = m_bLoggingIn = false;
    m_bAccepted = true;
    m_eNoAnswerState.reset();
    return Update(now);
  }
  // Any refusal stops the recording it was for, the library's re-logins
  // included: say so rather than trust the other link.
  m_bRefused = true;
  m_bLoggingIn = m_bAccepted = false;
  m_strRefusal = RefusalReason(nResult);
  m_eNoAnswerState.reset();
  // The observer hears of the refusal before OnSessionChanged, which Update sends.
  if (m_pObserver != nullptr) m_pObserver->OnLoginRefused(nResult);
  return Update(now);
}

bool CSession::OnEvent(const std::string& name, int nArg, int64_t now) {
  if (name != "Disconnected") return false;
  if (nArg == TESSOR_DISCONNECT_LOGOFF_OK || nArg == TESSOR_DISCONNECT_LOGOFF_FAILED) {
    m_bLogOffPending = false;  // the log-off's answer: later acceptances are new
    return false;
  }
  if (nArg != TESSOR_DISCONNECT_FORCED) return false;
  m_bForcedOut = true;
  m_bLoggingIn = m_bAccepted = false;
  // Clearing the text lets the warning box that follows fill it in.
  m_strForcedText.clear();
  m_eNoAnswerState.reset();
  if (m_pObserver != nullptr) m_pObserver->OnForcedOut();
  return Update(now);
}

bool CSession::OnBox(const std::string& /*caption*/, const std::string& text, unsigned style, int64_t now) {
  // The warning that follows Disconnected(9) names the agent who took the
  // extension: the server's own words for the reason.
  if (!m_bForcedOut || style != FORCED_OUT_BOX_STYLE || !m_strForcedText.empty()) return false;
  m_strForcedText = text;
  return Update(now);
}

bool CSession::OnCall(const std::string& method, const std::vector<std::string>& args, int nResult,
                      tessor_link_state_kind main, tessor_link_state_kind sub, int64_t now) {
  // The link states are stored before any early return, so even a failed call re-derives from the
  // states after it.
  m_eMain = main;
  m_eSub = sub;
  if (method == "LoginToORV" || method == "LoginToORV2") {
    if (nResult != 1) return Update(now);  // refused argument or no link: nothing was sent
    m_bForcedOut = m_bRefused = m_bLoggedOut = m_bLogOffPending = false;
    m_strForcedText.clear();
    m_eNoAnswerState.reset();
    m_bLoggingIn = true;
    // With now at 1000 the deadline is 11000, and OnTimer at 10999 does nothing.
    m_nLoginDeadline = now + LOGIN_ANSWER_MS;
    const SSession before = m_record;
    SSessionAgent agent;
    // Index 2, the password, is skipped. Any other argument count still sets an agent, one with
    // empty fields.
    if (args.size() == 4) agent = {args[0], args[1], args[3]};  // ExtNo, AID, (PWD), Tenant
    m_record.agent = std::move(agent);
    if (m_pObserver != nullptr) m_pObserver->OnLoginSent(method == "LoginToORV" ? TESSOR_LINK_MAIN : TESSOR_LINK_SUB);
    return Update(now, &before);
  }
  if (method == "LogOffFromORV" || method == "LogOffFromORV2") {
    if (nResult != 1) return Update(now);
    m_bLoggedOut = m_bLogOffPending = true;
    m_bLoggingIn = m_bAccepted = false;
    m_eNoAnswerState.reset();
    return Update(now);
  }
  // Other methods only bring in the new link states.
  if (method == "DisconnectFromORV") ClearLogin();
  return Update(now);
}

bool CSession::OnTimer(int64_t now) {
  if (!m_bLoggingIn || now < m_nLoginDeadline) return false;
  m_bLoggingIn = false;
  // The link state at the time-out is latched so that Derive can attach the no-answer reason to
  // it.
  m_eNoAnswerState = FromLinks().eState;
  return Update(now);
}

}  // namespace tessor::bridge
