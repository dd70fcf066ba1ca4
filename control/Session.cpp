/*
 * Turns the control's inputs into the seat's session record. The On* methods update facts per
 * slot, keyed by the link serial and reset through Adopt when another link takes the slot, or
 * flags for the whole session. Update then reads the slots' links, expires the login time-out when
 * due and derives the state: Derive checks forced_out, refused, logged_out and logging_in first,
 * and FromSlots decides the rest by counting the slots that record, receive or are lost. Update
 * reports a change only of state, reason or agent, and moves nSinceMs only when the state itself
 * changes.
 */
#include "control/Session.h"

namespace tessor {

namespace {
// Slot 0 is main; any other number is named sub.
const char* SlotName(int nSlot) { return nSlot == 0 ? "main" : "sub"; }
}  // namespace

const std::vector<SStateDesc>& SessionStateDescription() {
  // The pointer is never deleted, so the table stays valid during static destruction; NameIn
  // treats a row's position as its code, so row i must hold code i.
  static const std::vector<SStateDesc>* table = new std::vector<SStateDesc>{
      {0, "unconnected", "no link is receiving and none waits to reconnect"},
      {1, "connected", "a link is receiving; no slot is recording"},
      {2, "logging_in", "a login is pending; no slot is recording"},
      {3, "logged_in", "every slot in use is recording"},
      {4, "degraded", "a slot records, another slot in use does not"},
      {5, "reconnecting", "no slot records; a slot that recorded waits to reconnect"},
      {6, "logged_out", "the host's latest login or log-off call was a log-off"},
      {7, "refused", "the latest login sent was refused"},
      {8, "forced_out", "the server logged the agent out; no login sent since"},
  };
  return *table;
}

const std::vector<SStateDesc>& LoginStateDescription() {
  static const std::vector<SStateDesc>* table = new std::vector<SStateDesc>{
      {0, "idle", "no login on this link since it connected"},
      {1, "pending", "a login was sent and not yet answered"},
      {2, "accepted", ""},
      {3, "refused", "with the server's code in refused_code"},
      {4, "off", "a log-off was sent on it"},
  };
  return *table;
}

namespace {
const char* NameIn(const std::vector<SStateDesc>& table, int nCode) {
  // A code past the end or below zero, e.g. 9 or -1, gives "?".
  return nCode >= 0 && static_cast<size_t>(nCode) < table.size() ? table[static_cast<size_t>(nCode)].szName : "?";
}
}  // namespace

const char* SessionStateName(ESessionState state) {
  return NameIn(SessionStateDescription(), static_cast<int>(state));
}

const char* LoginStateName(ELoginState state) { return NameIn(LoginStateDescription(), static_cast<int>(state)); }

// Codes without a case, 3 among them, fall to the default: 3 gives "login refused (result 3)".
std::string RefusalReason(int nResult) {
  switch (nResult) {
    case 0: return "unknown agent";
    case 1: return "wrong password";
    case 2: return "agent already logged in";
    case 4: return "login failed";
    case 5: return "too many logins";
    case 6: return "wrong tenant";
    case 7: return "extension cannot be recorded";
    default: return "login refused (result " + std::to_string(nResult) + ")";
  }
}

bool CSession::Recording(const SSlotFacts& s) {
  return s.eLink == ELinkState::kReceiving && s.login.eState == ELoginState::kAccepted;
}

void CSession::Adopt(int nSlot, uint64_t nSerial) {
  SSlotFacts& s = m_slots[nSlot];
  // The same serial again changes nothing, so a link's repeated inputs keep its login state.
  if (s.nSerial == nSerial) return;
  // The link it held was lost (or let go): whether it was recording then
  // is all that is kept of it. An accepted login came in over a receiving
  // link, also when the loss was seen before its link state was.
  s.bRecordedBeforeLoss =
      nSerial != 0 && (s.bRecordedBeforeLoss || Recording(s) || s.login.eState == ELoginState::kAccepted);
  // E.g. a slot held serial 5 with an accepted login and serial 6 arrives: the flag becomes true,
  // the login goes back to idle and nLatestSeq to 0; an emptied slot (serial 0) clears the flag.
  s.nSerial = nSerial;
  s.login = SLoginState{};
  s.nLatestSeq = 0;
  if (nSerial == 0) s.eLink = ELinkState::kNone;
}

void CSession::OnHostCall(bool bLogin) { m_bLastCallLogOff = !bLogin; }

void CSession::OnRequestSent(int nSlot, uint64_t nSerial, ERequest e, uint64_t nSeq, const SSessionAgent& agent,
                             int64_t nMonoMs) {
  Adopt(nSlot, nSerial);
  // Answers paired with an earlier sequence number on this link are ignored from now on (see
  // OnReport).
  m_slots[nSlot].nLatestSeq = nSeq;
  if (e == ERequest::kLogOff) {
    // A log-off leaves the session-wide login facts, the deadline among them, as they were.
    m_slots[nSlot].login = {ELoginState::kOff, -1};
    return;
  }
  m_slots[nSlot].login = {ELoginState::kPending, -1};
  m_nLatestLoginSeq = nSeq;
  m_bLatestLoginRefused = false;
  m_bForcedOut = false;
  m_strForcedText.clear();
  // E.g. sent at monotonic 1000: the time-out falls due at 11000.
  m_nDeadline = nMonoMs + LOGIN_ANSWER_MS;
  m_eNoAnswerState.reset();
  m_record.bHasAgent = true;
  m_record.agent = agent;
}

void CSession::OnReport(int nSlot, uint64_t nSerial, const SSessionReport& report) {
  Adopt(nSlot, nSerial);
  switch (report.eKind) {
    case SSessionReport::EKind::kLoginAnswer:
    case SSessionReport::EKind::kLogOffAnswer:
      // Sequence 0 is an unpaired answer and always applies; otherwise e.g. a login seq 3 answered
      // after log-off seq 4 went out has 3 < 4 and is dropped.
      if (report.paired.nSeq == 0 || report.paired.nSeq >= m_slots[nSlot].nLatestSeq) {
        m_slots[nSlot].login = report.paired.login;
      }
      // Only the answer to the latest login sent ends the wait or sets a refusal; an answer to an
      // earlier login leaves both alone.
      if (report.eKind == SSessionReport::EKind::kLoginAnswer && report.paired.nSeq != 0 &&
          report.paired.nSeq == m_nLatestLoginSeq) {
        // The latest login sent is answered: nothing waits any more.
        m_nDeadline = -1;
        m_eNoAnswerState.reset();
        if (report.nCode != LOGIN_RESULT_ACCEPTED) {
          m_bLatestLoginRefused = true;
          m_nRefusedCode = report.nCode;
        }
      }
      break;
    case SSessionReport::EKind::kForcedOut:
      // One forced log-out, however many links carry the alarm: the first
      // keeps its words.
      if (!m_bForcedOut) {
        m_bForcedOut = true;
        m_strForcedText = report.strText;
      }
      // Even a repeated alarm ends any wait for a login answer.
      m_nDeadline = -1;
      m_eNoAnswerState.reset();
      break;
  }
}

void CSession::OnDisconnect() {
  // The slots' own link and login states are not touched here; Adopt resets them when a slot's
  // serial changes.
  m_bForcedOut = false;
  m_strForcedText.clear();
  m_bLatestLoginRefused = false;
  m_bLastCallLogOff = false;
  m_nDeadline = -1;
  m_eNoAnswerState.reset();
  for (SSlotFacts& s : m_slots) s.bRecordedBeforeLoss = false;
}

CSession::SDerived CSession::FromSlots() const {
  int nUse = 0, nRecording = 0, nReceiving = 0, nLost = 0;
  bool bRecordedBefore = false;
  for (const SSlotFacts& s : m_slots) {
    // Only slots in use count; an empty slot neither records nor blocks logged_in.
    if (s.eLink == ELinkState::kNone) continue;
    ++nUse;
    if (Recording(s)) ++nRecording;
    if (s.eLink == ELinkState::kReceiving) ++nReceiving;
    if (s.eLink == ELinkState::kLost) ++nLost;
    bRecordedBefore = bRecordedBefore || s.bRecordedBeforeLoss;
  }
  if (nRecording > 0 && nRecording == nUse) return {ESessionState::kLoggedIn, ""};
  if (nRecording > 0) {
    // The one slot in use that does not record, and why.
    for (int i = 0; i < 2; ++i) {
      const SSlotFacts& s = m_slots[i];
      if (s.eLink == ELinkState::kNone || Recording(s)) continue;
      const std::string slot = SlotName(i);
      switch (s.eLink) {
        case ELinkState::kLost: return {ESessionState::kDegraded, slot + " link lost"};
        case ELinkState::kUnconnected: return {ESessionState::kDegraded, slot + " link not connected"};
        case ELinkState::kConnected: return {ESessionState::kDegraded, slot + " link not receiving"};
        default: break;
      }
      if (s.login.eState == ELoginState::kPending) return {ESessionState::kDegraded, slot + " login pending"};
      return {ESessionState::kDegraded, slot + " link not logged in"};
    }
  }
  // No slot records here; reconnecting needs both a recording before a loss and a link still lost.
  if (bRecordedBefore && nLost > 0) {
    std::string lost;
    for (int i = 0; i < 2; ++i)
      if (m_slots[i].eLink == ELinkState::kLost) lost = lost.empty() ? SlotName(i) : "both";
    return {ESessionState::kReconnecting, lost == "both" ? "both links lost" : lost + " link lost"};
  }
  if (nReceiving > 0) return {ESessionState::kConnected, ""};
  // A slot that recorded but no lost link left gives unconnected with a reason.
  return {ESessionState::kUnconnected, bRecordedBefore ? "no link left to reconnect" : ""};
}

CSession::SDerived CSession::Derive() const {
  if (m_bForcedOut) {
    std::string reason = REASON_FORCED_OUT;
    if (!m_strForcedText.empty()) reason += ": " + m_strForcedText;
    return {ESessionState::kForcedOut, reason};
  }
  if (m_bLatestLoginRefused) return {ESessionState::kRefused, RefusalReason(m_nRefusedCode)};
  bool bRecording = false, bPending = false;
  for (const SSlotFacts& s : m_slots) {
    bRecording = bRecording || Recording(s);
    bPending = bPending || (s.eLink != ELinkState::kNone && s.login.eState == ELoginState::kPending);
  }
  if (m_bLastCallLogOff && !bRecording) return {ESessionState::kLoggedOut, ""};
  // Once the deadline has passed or been cleared, the slots decide even with a login still
  // pending.
  if (m_nDeadline >= 0 && bPending && !bRecording) return {ESessionState::kLoggingIn, ""};
  SDerived d = FromSlots();
  // The no-answer reason stays only while the slots give the same state as when the time-out
  // expired.
  if (m_eNoAnswerState && *m_eNoAnswerState == d.eState) d.strReason = REASON_NO_ANSWER;
  return d;
}

bool CSession::Update(const SSlotLink (&links)[2], int64_t nMonoMs, int64_t nWallMs) {
  for (int i = 0; i < 2; ++i) {
    Adopt(i, links[i].nSerial);
    SSlotFacts& s = m_slots[i];
    // An empty slot is kNone whatever link state was passed.
    s.eLink = links[i].nSerial != 0 ? links[i].eLink : ELinkState::kNone;
    if (Recording(s)) s.bRecordedBeforeLoss = false;
    // The record's slots follow every update, even one that reports no change.
    m_record.slots[i] = {s.eLink, s.login};
  }
  // E.g. deadline 11000 and monotonic 11000: due, since the test is >=.
  if (m_nDeadline >= 0 && nMonoMs >= m_nDeadline) {
    // No answer in time: the slots decide, and say why.
    m_nDeadline = -1;
    m_eNoAnswerState = FromSlots().eState;
  }
  if (m_eNoAnswerState && FromSlots().eState != *m_eNoAnswerState) m_eNoAnswerState.reset();
  const SDerived d = Derive();
  // A login with another agent is a change even when state and reason stay.
  const bool bChanged = d.eState != m_record.eState || d.strReason != m_record.strReason ||
                        m_record.bHasAgent != m_bAgentReported || !(m_record.agent == m_agentReported);
  if (!bChanged) return false;
  // A change of reason alone keeps the time the state was entered.
  if (d.eState != m_record.eState) m_record.nSinceMs = nWallMs;
  m_record.eState = d.eState;
  m_record.strReason = d.strReason;
  m_bAgentReported = m_record.bHasAgent;
  m_agentReported = m_record.agent;
  return true;
}

}  // namespace tessor
