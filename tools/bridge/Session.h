// CSession: whether the seat's calls are being recorded, derived only from
// what the library's public API reports: link states, login results,
// events, boxes and the calls the bridge ran. Pure: every input carries its
// time (ms since the epoch), nothing here reads a clock or a socket, so the
// derivation is tested from tables of inputs.
//
// The state is the first of these that holds:
//   forced_out    the server logged the agent out; no login sent since
//   refused       the server refused the last login; no login sent since
//   logged_out    the agent logged off; no login sent since
//   logging_in    a login was sent and no link has accepted it yet
//                 (LOGIN_ANSWER_MS at most, then what the links say, with
//                 the reason "no answer to the login")
//   logged_in     a login was accepted; every link in use is receiving
//   degraded      a login was accepted; one link receives, another in use does not
//   reconnecting  a login was accepted; no link receives, one waits to reconnect
//   connected     a link is receiving; no login was accepted
//   unconnected   no link is receiving
// A login accepted with nothing receiving and nothing waiting to reconnect
// (every slot given up) counts as unconnected: nothing will bring it back.
// DisconnectFromORV clears the login.
//
// Thread: the bridge's host thread owns the object.
#pragma once

#include <tessor/tessor.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessor::bridge {

enum class ESessionState {
  kForcedOut,
  kRefused,
  kLoggedOut,
  kLoggingIn,
  kLoggedIn,
  kDegraded,
  kReconnecting,
  kConnected,
  kUnconnected,
};
// "forced_out", "refused", ... as the clients see them.
const char* SessionStateName(ESessionState state);

// The agent of the last login sent; never the password.
struct SSessionAgent {
  std::string strExt;
  std::string strAid;
  std::string strTenant;
  bool operator==(const SSessionAgent&) const = default;
};

struct SSession {
  ESessionState eState = ESessionState::kUnconnected;
  int64_t nSince = 0;                  // ms since the epoch
  std::optional<std::string> reason;   // short English reason, or none
  std::optional<SSessionAgent> agent;  // none before the first login
  bool operator==(const SSession&) const = default;
};

constexpr int64_t LOGIN_ANSWER_MS = 10000;
constexpr const char* REASON_NO_ANSWER = "no answer to the login";
constexpr const char* REASON_FORCED_OUT = "logged out by the server";

// The reason for a login result that is not an acceptance: "wrong
// password" and the like; a code without a meaning of its own is named.
std::string RefusalReason(int nResult);

// Told of what the session sees; every call on the host thread. The
// bridge's counters hang here.
class ISessionObserver {
 public:
  virtual ~ISessionObserver() = default;
  virtual void OnSessionChanged(const SSession& /*now*/, const SSession& /*before*/) {}
  virtual void OnLoginSent(tessor_link_slot /*slot*/) {}
  virtual void OnLoginRefused(int /*nResult*/) {}
  virtual void OnForcedOut() {}
};

class CSession {
 public:
  explicit CSession(int64_t nowMs);

  const SSession& Record() const { return m_record; }
  // Counts the changes of the record: a cheap test for "changed since".
  uint64_t Version() const { return m_nVersion; }
  // Null removes it; not owned.
  void SetObserver(ISessionObserver* p) { m_pObserver = p; }

  // The inputs. Each answers true when the record changed.
  bool OnLinks(tessor_link_state_kind main, tessor_link_state_kind sub, int64_t now);
  bool OnLoginResult(tessor_link_slot slot, int nResult, int64_t now);
  // A control event and its first integer argument (0 when it has none).
  bool OnEvent(const std::string& name, int nArg, int64_t now);
  bool OnBox(const std::string& caption, const std::string& text, unsigned style, int64_t now);
  // A method the bridge ran for a client: its name, its arguments as texts
  // (an absent text as ""), its integer result (0 for none), and the link
  // states after it, taken in one step so that no state in between shows.
  bool OnCall(const std::string& method, const std::vector<std::string>& args, int nResult,
              tessor_link_state_kind main, tessor_link_state_kind sub, int64_t now);
  // When the login time-out falls due, -1 when no login waits.
  int64_t Deadline() const { return m_bLoggingIn ? m_nLoginDeadline : -1; }
  bool OnTimer(int64_t now);

 private:
  struct SDerived {
    ESessionState eState;
    std::optional<std::string> reason;
  };
  SDerived FromLinks() const;
  SDerived Derive() const;
  // Derives the record again; pBefore: the record before an input that
  // changed it directly (the agent).
  bool Update(int64_t now, const SSession* pBefore = nullptr);
  void ClearLogin();

  SSession m_record;
  uint64_t m_nVersion = 0;
  ISessionObserver* m_pObserver = nullptr;
  tessor_link_state_kind m_eMain = TESSOR_LINK_NONE;
  tessor_link_state_kind m_eSub = TESSOR_LINK_NONE;
  bool m_bForcedOut = false;
  bool m_bRefused = false;
  bool m_bLoggedOut = false;
  bool m_bLoggingIn = false;
  bool m_bAccepted = false;
  // A log-off was sent and its answer (Disconnected 0 or 1) has not come:
  // the server answers in order, so an acceptance meanwhile is of a login
  // sent before the log-off (the library's re-login) and is not taken.
  bool m_bLogOffPending = false;
  int64_t m_nLoginDeadline = 0;
  std::string m_strRefusal;
  std::string m_strForcedText;  // the warning box's text, when it came
  // After a login went unanswered: the state the links gave then; the
  // reason stays until that state changes or the login is settled.
  std::optional<ESessionState> m_eNoAnswerState;
};

}  // namespace tessor::bridge
