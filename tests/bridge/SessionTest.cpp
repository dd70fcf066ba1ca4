// The seat's session derivation on its own: tables of inputs (link states,
// login results, events, boxes, calls, the clock) and the record they give.
#include "tools/bridge/Session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessor::bridge {
namespace {

// One-letter aliases for the link kinds keep the case tables below short.
constexpr auto N = TESSOR_LINK_NONE;
constexpr auto R = TESSOR_LINK_RECEIVING;
constexpr auto L = TESSOR_LINK_LOST;
constexpr auto U = TESSOR_LINK_UNCONNECTED;
constexpr auto C = TESSOR_LINK_CONNECTED;
// The fixed clock that every step passes, so the case times can be compared exactly.
constexpr int64_t T0 = 1'000'000;
// The box style that, per the cases, lets a box's text extend a forced-out reason; style 0x30 does
// not.
constexpr unsigned ALARM_STYLE = 0x50010;

using Step = std::function<void(CSession&)>;

// Sets both slots' link states at T0.
Step Links(tessor_link_state_kind main, tessor_link_state_kind sub) {
  return [=](CSession& s) { s.OnLinks(main, sub, T0); };
}
// Defaults: no arguments, main receiving, sub none. The result is passed through as the call's
// return.
Step Call(const char* method, int result, std::vector<std::string> args = {}, tessor_link_state_kind main = R,
          tessor_link_state_kind sub = N) {
  return [=](CSession& s) { s.OnCall(method, args, result, main, sub, T0); };
}
// A result of 1 sends the login; 0 sends nothing and leaves the session connected.
Step Login(int result = 1) { return Call("LoginToORV", result, {"2001", "A100", "pw", "T1"}); }
// An answer on the main slot; per the cases, 3 accepts and other codes refuse.
Step Result(int code) { return [=](CSession& s) { s.OnLoginResult(TESSOR_LINK_MAIN, code, T0); }; }
Step Event(const char* name, int arg) { return [=](CSession& s) { s.OnEvent(name, arg, T0); }; }
Step Box(unsigned style, const char* text) { return [=](CSession& s) { s.OnBox("c", text, style, T0); }; }
// Advances the clock only; it is used to cross the LOGIN_ANSWER_MS deadline.
Step Timer(int64_t at) { return [=](CSession& s) { s.OnTimer(at); }; }

// A table row: its name, its steps, and the state and reason the record must end with; reason NONE
// means no reason.
struct SCase {
  const char* name;
  std::vector<Step> steps;
  ESessionState state;
  std::optional<std::string> reason;
};

// An empty optional, for cases whose record has no reason.
const std::optional<std::string> NONE;

std::vector<SCase> Cases() {
  // The shared prefix: main receiving, a login sent, then accepted.
  const std::vector<Step> in = {Links(R, N), Login(), Result(3)};  // logged in on main
  // Copies the prefix and appends the case's own steps; it holds in by reference, which lives
  // until Cases returns.
  auto then = [&](std::vector<Step> more) {
    std::vector<Step> all = in;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Notable rules traced in the table: Disconnected with 9 forces out, while 2 and 0 do not. The
  // time-out fires at exactly T0+LOGIN_ANSWER_MS but not a millisecond earlier. A forced log-out
  // outranks a later refusal and is cleared by a new login.
  return {
      {"nothing yet", {}, ESessionState::kUnconnected, NONE},
      {"a link receives", {Links(R, N)}, ESessionState::kConnected, NONE},
      {"a link about to receive is not yet receiving", {Links(C, N)}, ESessionState::kUnconnected, NONE},
      {"a login sent", {Links(R, N), Login()}, ESessionState::kLoggingIn, NONE},
      {"a login that sent nothing", {Links(R, N), Login(0)}, ESessionState::kConnected, NONE},
      {"accepted", in, ESessionState::kLoggedIn, NONE},
      {"accepted, the sub receives too", then({Links(R, R)}), ESessionState::kLoggedIn, NONE},
      {"main lost, sub receiving", then({Links(L, R)}), ESessionState::kDegraded, "main link lost"},
      {"sub given up, main receiving", then({Links(R, U)}), ESessionState::kDegraded, "sub link lost"},
      {"both lost", then({Links(L, L)}), ESessionState::kReconnecting, "both links lost"},
      {"main reconnecting, no sub", then({Links(L, N)}), ESessionState::kReconnecting, "main link lost"},
      {"main connecting again", then({Links(C, N)}), ESessionState::kReconnecting, "main link lost"},
      {"every slot given up", then({Links(U, U)}), ESessionState::kUnconnected, "no link left to reconnect"},
      {"back", then({Links(L, L), Links(R, R)}), ESessionState::kLoggedIn, NONE},
      {"logged off", then({Call("LogOffFromORV", 1)}), ESessionState::kLoggedOut, NONE},
      {"a log-off that sent nothing", then({Call("LogOffFromORV", 0)}), ESessionState::kLoggedIn, NONE},
      {"an acceptance that crossed the log-off", then({Call("LogOffFromORV", 1), Result(3)}),
       ESessionState::kLoggedOut, NONE},
      {"the library's re-login accepted after the log-off's answer",
       then({Call("LogOffFromORV", 1), Event("Disconnected", 0), Result(3)}), ESessionState::kLoggedIn, NONE},
      {"forced out", then({Event("Disconnected", 9)}), ESessionState::kForcedOut, "logged out by the server"},
      {"forced out, with the warning's text",
       then({Event("Disconnected", 9), Box(ALARM_STYLE, "A999 took 2001"), Links(U, N)}), ESessionState::kForcedOut,
       "logged out by the server: A999 took 2001"},
      {"another box does not name the reason", then({Event("Disconnected", 9), Box(0x30, "other")}),
       ESessionState::kForcedOut, "logged out by the server"},
      {"forced out beats a later refusal", then({Event("Disconnected", 9), Result(1)}), ESessionState::kForcedOut,
       "logged out by the server"},
      {"a new login clears the forced log-out", then({Event("Disconnected", 9), Login()}),
       ESessionState::kLoggingIn, NONE},
      {"a lost link's Disconnected(2) changes nothing", then({Event("Disconnected", 2)}), ESessionState::kLoggedIn,
       NONE},
      {"a log-off's Disconnected(0) changes nothing by itself", then({Event("Disconnected", 0)}),
       ESessionState::kLoggedIn, NONE},
      {"refused while logged in", then({Login(), Result(2)}), ESessionState::kRefused, "agent already logged in"},
      {"no answer in 10 s", {Links(R, N), Login(), Timer(T0 + LOGIN_ANSWER_MS)}, ESessionState::kConnected,
       REASON_NO_ANSWER},
      {"not before 10 s", {Links(R, N), Login(), Timer(T0 + LOGIN_ANSWER_MS - 1)}, ESessionState::kLoggingIn, NONE},
      {"no answer, then the links change", {Links(R, N), Login(), Timer(T0 + LOGIN_ANSWER_MS), Links(N, N)},
       ESessionState::kUnconnected, NONE},
      {"no answer, then a late acceptance", {Links(R, N), Login(), Timer(T0 + LOGIN_ANSWER_MS), Result(3)},
       ESessionState::kLoggedIn, NONE},
      {"no answer to a second login while logged in", then({Login(), Timer(T0 + LOGIN_ANSWER_MS)}),
       ESessionState::kLoggedIn, REASON_NO_ANSWER},
      {"disconnect clears the login", then({Call("DisconnectFromORV", 0, {}, N, N)}), ESessionState::kUnconnected,
       NONE},
      {"disconnect clears a refusal", {Links(R, N), Login(), Result(1), Call("DisconnectFromORV", 0, {}, N, N)},
       ESessionState::kUnconnected, NONE},
  };
}

TEST(SessionDerivation, EachCase) {
  for (const SCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Each case starts a fresh session whose start time precedes every step.
    CSession s(T0 - 5);
    for (const Step& step : c.steps) step(s);
    // On failure the state's name is printed as well as its value.
    EXPECT_EQ(s.Record().eState, c.state) << SessionStateName(s.Record().eState);
    EXPECT_EQ(s.Record().reason, c.reason);
  }
}

TEST(SessionDerivation, EveryRefusalHasItsReason) {
  // Code 3 is absent because it accepts; an unlisted code such as 9 gets a generic reason that
  // names its number.
  const std::pair<int, const char*> reasons[] = {
      {0, "unknown agent"}, {1, "wrong password"},         {2, "agent already logged in"},
      {4, "login failed"},  {5, "too many logins"},        {6, "wrong tenant"},
      {7, "extension cannot be recorded"},                 {9, "login refused (result 9)"}};
  for (const auto& [code, reason] : reasons) {
    SCOPED_TRACE(code);
    CSession s(T0);
    s.OnLinks(R, N, T0);
    // The login is sent with LoginToORV2 and answered on the sub slot; nSince takes the answer's
    // time, T0+7.
    s.OnCall("LoginToORV2", {"2001", "A100", "pw", "T1"}, 1, R, R, T0);
    s.OnLoginResult(TESSOR_LINK_SUB, code, T0 + 7);
    EXPECT_EQ(s.Record().eState, ESessionState::kRefused);
    EXPECT_EQ(s.Record().reason, std::string(reason));
    EXPECT_EQ(s.Record().nSince, T0 + 7);
  }
}

// The agent is the last login's, without its password, and outlives a
// disconnect; the time-out is due 10 s after the login was sent.
TEST(SessionDerivation, AgentSinceAndDeadline) {
  CSession s(T0);
  EXPECT_EQ(s.Record().nSince, T0);
  EXPECT_FALSE(s.Record().agent);
  // -1 means no answer is pending.
  EXPECT_EQ(s.Deadline(), -1);
  s.OnLinks(R, N, T0 + 1);
  EXPECT_EQ(s.Record().nSince, T0 + 1);
  // OnCall returns true when it changed the record.
  EXPECT_TRUE(s.OnCall("LoginToORV", {"2001", "A100", "secret", "T1"}, 1, R, N, T0 + 2));
  EXPECT_EQ(s.Deadline(), T0 + 2 + LOGIN_ANSWER_MS);
  ASSERT_TRUE(s.Record().agent);
  // The agent keeps the extension, the id and the tenant, but not the password.
  EXPECT_EQ(*s.Record().agent, (SSessionAgent{"2001", "A100", "T1"}));
  // Another agent while still logging in changes the record too.
  EXPECT_TRUE(s.OnCall("LoginToORV", {"2002", "A200", "secret", "T1"}, 1, R, N, T0 + 3));
  EXPECT_EQ(s.Record().agent->strAid, "A200");
  EXPECT_EQ(s.Record().nSince, T0 + 3);
  // A call that changes nothing returns false.
  EXPECT_FALSE(s.OnCall("GetCallID", {"2002", "A200", "T1"}, 0, R, N, T0 + 4)) << "nothing changed";
  // An accepted answer clears the deadline.
  EXPECT_TRUE(s.OnLoginResult(TESSOR_LINK_MAIN, 3, T0 + 5));
  EXPECT_EQ(s.Deadline(), -1);
  // The disconnect changes the record, yet the agent is kept.
  EXPECT_TRUE(s.OnCall("DisconnectFromORV", {}, 0, N, N, T0 + 6));
  EXPECT_EQ(s.Record().agent->strAid, "A200");
}

// Records each transition as "before>now", along with the sent slots, the refusal codes and the
// forced log-outs.
class CCountingObserver : public ISessionObserver {
 public:
  void OnSessionChanged(const SSession& now, const SSession& before) override {
    changes.push_back(std::string(SessionStateName(before.eState)) + ">" + SessionStateName(now.eState));
  }
  void OnLoginSent(tessor_link_slot slot) override { sent.push_back(slot); }
  void OnLoginRefused(int nResult) override { refused.push_back(nResult); }
  void OnForcedOut() override { ++forced; }
  std::vector<std::string> changes;
  std::vector<tessor_link_slot> sent;
  std::vector<int> refused;
  int forced = 0;
};

TEST(SessionDerivation, ObserverHearsChangesLoginsRefusalsAndForcedLogOuts) {
  CCountingObserver o;
  CSession s(T0);
  s.SetObserver(&o);
  s.OnLinks(R, N, T0);
  s.OnLinks(R, N, T0);  // no change, no call
  s.OnCall("LoginToORV", {"2001", "A100", "pw", "T1"}, 1, R, N, T0);
  // Result 1 refuses; the next LoginToORV2 moves the session from refused back to logging in.
  s.OnLoginResult(TESSOR_LINK_MAIN, 1, T0);
  s.OnCall("LoginToORV2", {"2001", "A100", "pw", "T1"}, 1, R, N, T0);
  s.OnLoginResult(TESSOR_LINK_SUB, 3, T0);
  s.OnEvent("Disconnected", 9, T0);
  EXPECT_EQ(o.changes, (std::vector<std::string>{"unconnected>connected", "connected>logging_in",
                                                 "logging_in>refused", "refused>logging_in", "logging_in>logged_in",
                                                 "logged_in>forced_out"}));
  // The logins are heard in order: LoginToORV on main, LoginToORV2 on sub.
  EXPECT_EQ(o.sent, (std::vector<tessor_link_slot>{TESSOR_LINK_MAIN, TESSOR_LINK_SUB}));
  // Only the refusing code is reported; acceptance code 3 is not.
  EXPECT_EQ(o.refused, std::vector<int>{1});
  EXPECT_EQ(o.forced, 1);
}

}  // namespace
}  // namespace tessor::bridge
