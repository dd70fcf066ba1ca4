// CSession: the seat's session record, whether the agent's calls are being
// recorded. Pure: it is fed the host's calls, the requests that went out,
// the links' answers (each already paired with its request by the link that
// received it) and the slots' link states, each input with its time, and
// reads no clock and no socket; so it is tested from tables of inputs.
//
// Per slot it keeps the link state and the login state of the link now in
// the slot (a new link object in the slot starts idle). A slot is recording
// while its link is receiving and its login state is accepted. The state is
// the first of these that holds:
//   forced_out    the server logged the agent out; no login sent since
//   refused       the latest login sent was refused; no login sent since
//   logged_out    the host's latest login or log-off call was a log-off and
//                 no slot is recording
//   logging_in    a login is pending and no slot is recording; within
//                 LOGIN_ANSWER_MS of the latest login sent, then the slots
//                 decide, with the reason "no answer to the login"
//   logged_in     every slot in use is recording
//   degraded      a slot is recording, another slot in use is not
//   reconnecting  no slot is recording, a slot recorded before its link was
//                 lost, and a slot waits to reconnect
//   connected     a link is receiving, no slot is recording
//   unconnected   no link is receiving and none waits to reconnect
// DisconnectFromORV clears the login.
//
// Thread: the control's host thread owns the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/ORVInterface.h"
#include "manager/TessorDlg.h"

namespace tessor {

// The numbers are those of the C API's tessor_session_state.
enum class ESessionState {
  kUnconnected = 0,
  kConnected = 1,
  kLoggingIn = 2,
  kLoggedIn = 3,
  kDegraded = 4,
  kReconnecting = 5,
  kLoggedOut = 6,
  kRefused = 7,
  kForcedOut = 8,
};
// "unconnected", "logged_in", ... as hosts print them.
const char* SessionStateName(ESessionState state);

// One row per session state and per login state: the number hosts see, the
// name they print and what it means. The C header, the JS client's types,
// Python and the C# wrapper are written from these (tools/gen).
struct SStateDesc {
  int nCode;
  const char* szName;
  const char* szNote;  // "" for none
};
const std::vector<SStateDesc>& SessionStateDescription();  // in code order
const std::vector<SStateDesc>& LoginStateDescription();    // in code order
const char* LoginStateName(ELoginState state);

constexpr int64_t LOGIN_ANSWER_MS = 10000;
constexpr const char* REASON_NO_ANSWER = "no answer to the login";
constexpr const char* REASON_FORCED_OUT = "logged out by the server";
// "wrong password" and the like; a code without a meaning of its own is named.
std::string RefusalReason(int nResult);

// The agent of the latest login sent (CP949); never the password.
struct SSessionAgent {
  std::string strExt;
  std::string strAid;
  std::string strTenant;
  bool operator==(const SSessionAgent&) const = default;
};

struct SSessionSlot {
  ELinkState eLink = ELinkState::kNone;
  SLoginState login;
  bool operator==(const SSessionSlot&) const = default;
};

struct SSession {
  ESessionState eState = ESessionState::kUnconnected;
  int64_t nSinceMs = 0;   // ms since the epoch: when the state was entered
  std::string strReason;  // short English, with the server's own text (CP949) when there is one; "" for none
  bool bHasAgent = false;
  SSessionAgent agent;
  SSessionSlot slots[2];  // main, sub
};

// The link in a slot as the manager holds it now.
struct SSlotLink {
  ELinkState eLink = ELinkState::kNone;
  uint64_t nSerial = 0;  // 0: the slot is empty
};

class CSession {
 public:
  explicit CSession(int64_t nWallMs) { m_record.nSinceMs = nWallMs; }

  const SSession& Record() const { return m_record; }

  // The inputs, in the order they happened. nSlot: 0 main, 1 sub.
  // A LoginToORV(2) or LogOffFromORV(2) that passed its argument check,
  // whether or not a link carried it.
  void OnHostCall(bool bLogin);
  // A login or log-off that went out on the link nSerial in a slot.
  void OnRequestSent(int nSlot, uint64_t nSerial, ERequest e, uint64_t nSeq, const SSessionAgent& agent,
                     int64_t nMonoMs);
  // What the link nSerial in a slot received.
  void OnReport(int nSlot, uint64_t nSerial, const SSessionReport& report);
  void OnDisconnect();

  // Derives the record from the inputs so far and the slots' links now
  // (nMonoMs: a monotonic clock, for the login time-out; nWallMs: ms since
  // the epoch). True when its state, reason or agent changed.
  bool Update(const SSlotLink (&links)[2], int64_t nMonoMs, int64_t nWallMs);
  // The state last seen of the link nSerial in a slot; kNone when that
  // link has not been seen yet.
  ELinkState SeenLink(int nSlot, uint64_t nSerial) const {
    return m_slots[nSlot].nSerial == nSerial ? m_slots[nSlot].eLink : ELinkState::kNone;
  }
  // When the login time-out falls due (monotonic ms); -1 when none waits.
  int64_t Deadline() const { return m_nDeadline; }

 private:
  struct SSlotFacts {
    uint64_t nSerial = 0;
    ELinkState eLink = ELinkState::kNone;
    SLoginState login;
    // The latest request sent on this link (0: none). An answer that the
    // receive thread paired before a later request went out is handled
    // after it: the later request decides the login state.
    uint64_t nLatestSeq = 0;
    // The slot recorded before its link was lost, and has not since.
    bool bRecordedBeforeLoss = false;
  };
  struct SDerived {
    ESessionState eState;
    std::string strReason;
  };
  static bool Recording(const SSlotFacts& s);
  // A new link object in the slot starts idle.
  void Adopt(int nSlot, uint64_t nSerial);
  SDerived FromSlots() const;
  SDerived Derive() const;

  SSession m_record;
  SSlotFacts m_slots[2];
  bool m_bForcedOut = false;
  std::string m_strForcedText;
  uint64_t m_nLatestLoginSeq = 0;  // 0: none sent
  bool m_bLatestLoginRefused = false;
  int m_nRefusedCode = 0;
  bool m_bLastCallLogOff = false;
  int64_t m_nDeadline = -1;
  // After a login went unanswered: the state the slots gave then; its
  // reason stays until that state changes or a login is sent.
  std::optional<ESessionState> m_eNoAnswerState;
  // The agent as last reported: a login with another agent is a change.
  bool m_bAgentReported = false;
  SSessionAgent m_agentReported;
};

}  // namespace tessor
