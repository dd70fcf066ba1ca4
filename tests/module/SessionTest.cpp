// The seat's session record through the C API, against the embedded ORV
// simulator: each sequence that a host-side derivation got wrong, the
// transitions through loss, reconnection, log-off, refusal, forced log-out
// and the login time-out, and the order in which the login result, the
// session change and the events reach the host.
#include "tessor/tessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/CApiTestUtil.h"
#include "tests/module/ModuleTestSupport.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor::moduletest {
namespace {

// The reconnection timer fires every 5 s; a deadline only bounds a failure.
constexpr int RECONNECT_WAIT_MS = 30000;
constexpr uint16_t CODE_LOGIN = 49;
constexpr uint16_t CODE_LOGOUT = 51;
constexpr uint16_t CODE_LOGIN_RESULT = 50;

// Boxes are shown on receive threads; this presenter counts them and lets
// them go at once.
std::atomic<int> g_nBoxes{0};
int CountingPresenter(void*, const char*, const char*, unsigned) {
  ++g_nBoxes;
  return 1;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshLogDir();
    g_nBoxes = 0;
    tessor_set_msgbox_presenter(&CountingPresenter, nullptr);
    ASSERT_TRUE(m_sim.Start(0));
    ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &m_p), TESSOR_OK);
    ASSERT_EQ(tessor_activate(m_p), TESSOR_OK);
    ForgetLastLogin();
    int cookie = 0;
    ASSERT_EQ(tessor_connect_events(m_p, &EventSink, this, &cookie), TESSOR_OK);
    ASSERT_EQ(tessor_set_session_handler(m_p, &SessionHandler, this), TESSOR_OK);
    ASSERT_EQ(tessor_set_login_result_handler(m_p, &LoginHandler, this), TESSOR_OK);
  }
  void TearDown() override {
    if (m_p != nullptr) {
      EXPECT_EQ(tessor_destroy(m_p), TESSOR_OK);
    }
    m_sim.Stop();
    tessor_set_msgbox_presenter(nullptr, nullptr);
  }

  // The library keeps the last login's texts for the life of the process
  // and logs in with them on every sub link it connects: an empty login,
  // sent by a throw-away control to a throw-away server, replaces them, so
  // that no test (or row) inherits another's login. Call it while the
  // control under test is disconnected.
  static void ForgetLastLogin() {
    COrvSim server;
    ASSERT_TRUE(server.Start(0));
    tessor_control* p = nullptr;
    ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &p), TESSOR_OK);
    ASSERT_EQ(tessor_activate(p), TESSOR_OK);
    tessor_value r{};
    const tessor_value connect[] = {Text("127.0.0.1"), PortArg(server.Port())};
    EXPECT_EQ(tessor_invoke(p, "ConnectToORV2", connect, 2, &r), TESSOR_OK);
    const tessor_value login[] = {Text(""), Text(""), Text(""), Text("")};
    EXPECT_EQ(tessor_invoke(p, "LoginToORV2", login, 4, &r), TESSOR_OK);
    EXPECT_EQ(tessor_destroy(p), TESSOR_OK);
    server.Stop();
  }

  // Everything the host hears, in the order it hears it.
  static void SessionHandler(void* user, const tessor_session* s) {
    auto* self = static_cast<SessionTest*>(user);
    std::string line = std::string("session ") + tessor_session_state_name(s->state);
    if (s->reason[0] != '\0') line += std::string(" \"") + s->reason + "\"";
    self->m_log.push_back(line);
    self->m_states.push_back(s->state);
    self->m_last = *s;
    if (self->m_onSession) self->m_onSession(*s);
  }
  static void LoginHandler(void* user, tessor_link_slot slot, int result) {
    auto* self = static_cast<SessionTest*>(user);
    self->m_log.push_back(std::string("login ") + (slot == TESSOR_LINK_MAIN ? "main " : "sub ") +
                          std::to_string(result));
    if (self->m_onLogin) self->m_onLogin(slot, result);
  }
  static void EventSink(void* user, int, const char* name, const tessor_value* args, size_t n) {
    auto* self = static_cast<SessionTest*>(user);
    std::string line = std::string("event ") + name;
    if (n == 1 && args[0].type == TESSOR_I2) line += "(" + std::to_string(args[0].i) + ")";
    self->m_log.push_back(line);
  }

  int Call(const char* method, std::vector<tessor_value> args) {
    tessor_value r{};
    EXPECT_EQ(tessor_invoke(m_p, method, args.data(), args.size(), &r), TESSOR_OK) << method;
    return r.i;
  }
  // Connects a slot; answers the simulator's id of the new link.
  int Connect(tessor_link_slot slot) {
    auto newest = [&] {
      const std::vector<int> ids = m_sim.LinkIds();
      return ids.empty() ? 0 : ids.back();
    };
    const int before = newest();
    EXPECT_EQ(Call(slot == TESSOR_LINK_MAIN ? "ConnectToORV" : "ConnectToORV2",
                   {Text("127.0.0.1"), PortArg(m_sim.Port())}),
              1);
    EXPECT_TRUE(m_sim.WaitFor([&] { return newest() > before; }, WAIT_MS));
    EXPECT_TRUE(RunUntil([&] { return Link(slot).state == TESSOR_LINK_RECEIVING; }, WAIT_MS));
    return newest();
  }
  int Login(tessor_link_slot slot, const char* pwd = "1234") {
    return Call(slot == TESSOR_LINK_MAIN ? "LoginToORV" : "LoginToORV2",
                {Text("2001"), Text("A100"), Text(pwd), Text("T1")});
  }
  int LogOff(tessor_link_slot slot) {
    return Call(slot == TESSOR_LINK_MAIN ? "LogOffFromORV" : "LogOffFromORV2",
                {Text("2001"), Text("A100"), Text("T1")});
  }
  void Sim(const std::string& command) { ASSERT_EQ(m_sim.Command(command).rfind("ok", 0), 0u) << command; }

  tessor_session Get() {
    tessor_session s{};
    s.size = sizeof(s);
    EXPECT_EQ(tessor_get_session(m_p, &s), TESSOR_OK);
    return s;
  }
  tessor_link_state Link(tessor_link_slot slot) {
    tessor_link_state s{};
    EXPECT_EQ(tessor_get_link_state(m_p, slot, &s), TESSOR_OK);
    return s;
  }
  bool WaitState(tessor_session_state state, int ms = WAIT_MS) {
    return RunUntil([&] { return Get().state == state; }, ms);
  }
  bool WaitLog(const std::string& line, int ms = WAIT_MS) {
    return RunUntil([&] { return Count(line) > 0; }, ms);
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : m_log) n += l == line ? 1 : 0;
    return n;
  }
  // The lines of the log that start with prefix, in order.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : m_log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Logs in on the slots given and waits for the acceptances.
  void LoggedIn(std::initializer_list<tessor_link_slot> slots) {
    for (tessor_link_slot slot : slots) {
      ASSERT_EQ(Login(slot), 1);
      ASSERT_TRUE(WaitLog(std::string("login ") + (slot == TESSOR_LINK_MAIN ? "main" : "sub") + " 3"));
    }
  }

  COrvSim m_sim;
  tessor_control* m_p = nullptr;
  std::vector<std::string> m_log;
  std::vector<tessor_session_state> m_states;
  tessor_session m_last{};
  std::function<void(const tessor_session&)> m_onSession;
  std::function<void(tessor_link_slot, int)> m_onLogin;
};

TEST(SessionNames, EveryStateHasItsName) {
  const std::pair<int, const char*> states[] = {
      {TESSOR_SESSION_UNCONNECTED, "unconnected"}, {TESSOR_SESSION_CONNECTED, "connected"},
      {TESSOR_SESSION_LOGGING_IN, "logging_in"},   {TESSOR_SESSION_LOGGED_IN, "logged_in"},
      {TESSOR_SESSION_DEGRADED, "degraded"},       {TESSOR_SESSION_RECONNECTING, "reconnecting"},
      {TESSOR_SESSION_LOGGED_OUT, "logged_out"},   {TESSOR_SESSION_REFUSED, "refused"},
      {TESSOR_SESSION_FORCED_OUT, "forced_out"},   {9, "?"}};
  for (const auto& [state, name] : states)
    EXPECT_STREQ(tessor_session_state_name(static_cast<tessor_session_state>(state)), name);
  const std::pair<int, const char*> logins[] = {{TESSOR_LOGIN_STATE_IDLE, "idle"},
                                                {TESSOR_LOGIN_STATE_PENDING, "pending"},
                                                {TESSOR_LOGIN_STATE_ACCEPTED, "accepted"},
                                                {TESSOR_LOGIN_STATE_REFUSED, "refused"},
                                                {TESSOR_LOGIN_STATE_OFF, "off"},
                                                {5, "?"}};
  for (const auto& [state, name] : logins)
    EXPECT_STREQ(tessor_login_state_name(static_cast<tessor_login_state>(state)), name);
}

// The caller sets the size; a newer, larger struct gets what this library
// knows and zeros after it; a smaller one is refused.
TEST_F(SessionTest, GetterChecksItsArgumentsAndFillsWhatFits) {
  tessor_session s{};
  s.size = sizeof(s) - 1;
  EXPECT_EQ(tessor_get_session(m_p, &s), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(tessor_get_session(m_p, nullptr), TESSOR_E_INVALID_ARG);
  s.size = sizeof(s);
  EXPECT_EQ(tessor_get_session(nullptr, &s), TESSOR_E_INVALID_ARG);
  std::thread([&] {
    tessor_session t{};
    t.size = sizeof(t);
    EXPECT_EQ(tessor_get_session(m_p, &t), TESSOR_E_WRONG_THREAD);
    EXPECT_EQ(tessor_set_session_handler(m_p, nullptr, nullptr), TESSOR_E_WRONG_THREAD);
  }).join();

  struct SLater {
    tessor_session known;
    char added[64];
  } later;
  std::memset(&later, 0x5A, sizeof(later));
  later.known.size = sizeof(later);
  ASSERT_EQ(tessor_get_session(m_p, &later.known), TESSOR_OK);
  EXPECT_EQ(later.known.size, sizeof(later)) << "the caller's size stays";
  EXPECT_EQ(later.known.state, TESSOR_SESSION_UNCONNECTED);
  EXPECT_EQ(later.known.has_agent, 0);
  EXPECT_EQ(later.known.slot[TESSOR_LINK_MAIN].login, TESSOR_LOGIN_STATE_IDLE);
  EXPECT_EQ(later.known.slot[TESSOR_LINK_MAIN].refused_code, -1);
  for (char c : later.added) ASSERT_EQ(c, 0);
  tessor_loop_run_for(50);
  EXPECT_TRUE(m_log.empty()) << "the state at creation is not reported";
}

// Main, then sub connected, then a login on main only: recording over one
// link is degraded, never "logged in on both". Then the sub login, the sub
// link's loss and the library's re-login on it.
TEST_F(SessionTest, BothLinksAndASubLinkNotLoggedIn) {
  Connect(TESSOR_LINK_MAIN);
  const int sub = Connect(TESSOR_LINK_SUB);
  ASSERT_TRUE(WaitState(TESSOR_SESSION_CONNECTED));
  LoggedIn({TESSOR_LINK_MAIN});
  ASSERT_TRUE(WaitState(TESSOR_SESSION_DEGRADED));
  EXPECT_STREQ(Get().reason, "sub link not logged in");
  EXPECT_EQ(Get().slot[TESSOR_LINK_SUB].link.state, TESSOR_LINK_RECEIVING);
  EXPECT_EQ(Get().slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_IDLE);

  LoggedIn({TESSOR_LINK_SUB});
  ASSERT_TRUE(WaitState(TESSOR_SESSION_LOGGED_IN));
  const tessor_session s = Get();
  EXPECT_STREQ(s.reason, "");
  EXPECT_EQ(s.has_agent, 1);
  EXPECT_STREQ(s.ext, "2001");
  EXPECT_STREQ(s.aid, "A100");
  EXPECT_STREQ(s.tenant, "T1");
  for (const auto& slot : s.slot) {
    EXPECT_EQ(slot.login, TESSOR_LOGIN_STATE_ACCEPTED);
    EXPECT_EQ(slot.link.state, TESSOR_LINK_RECEIVING);
    EXPECT_EQ(slot.link.port, m_sim.Port());
  }

  Sim("drop " + std::to_string(sub));
  ASSERT_TRUE(WaitLog("session degraded \"sub link lost\""));
  ASSERT_TRUE(WaitState(TESSOR_SESSION_LOGGED_IN, RECONNECT_WAIT_MS)) << "the library logs in again on sub";
  EXPECT_EQ(Lines("session"), (std::vector<std::string>{"session connected", "session logging_in",
                                                        "session degraded \"sub link not logged in\"",
                                                        "session degraded \"sub login pending\"", "session logged_in",
                                                        "session degraded \"sub link lost\"",
                                                        "session degraded \"sub login pending\"",
                                                        "session logged_in"}));
}

// The login result and the session change come as the link's answer is
// handled: after LoginSuccess, before anything the link received later.
TEST_F(SessionTest, ResultAndChangeComeBeforeTheLinksNextEvent) {
  const int main = Connect(TESSOR_LINK_MAIN);
  ASSERT_EQ(Login(TESSOR_LINK_MAIN), 1);
  // The acceptance and a record-type change wait in the socket together.
  ASSERT_TRUE(m_sim.WaitFor([&] { return m_sim.PacketsSent(CODE_LOGIN_RESULT) == 1; }, WAIT_MS));
  Sim("rectype @" + std::to_string(main) + " 5");
  m_log.clear();
  ASSERT_TRUE(WaitLog("event RecTypeChange(5)"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"event LoginSuccess(2)", "login main 3", "session logged_in",
                                             "event RecTypeChange(5)"}));
}

// Logged off on both links while the sub link's acceptance of an earlier
// login is still on its way: the acceptance answers that login, not a new
// one, and the seat stays logged out.
TEST_F(SessionTest, LogOffOnBothLinksWithAStaleAcceptance) {
  Connect(TESSOR_LINK_MAIN);
  const int sub = Connect(TESSOR_LINK_SUB);
  LoggedIn({TESSOR_LINK_MAIN});
  Sim("stall " + std::to_string(sub));
  ASSERT_EQ(Login(TESSOR_LINK_SUB), 1);
  ASSERT_EQ(LogOff(TESSOR_LINK_MAIN), 1);
  ASSERT_EQ(LogOff(TESSOR_LINK_SUB), 1);
  ASSERT_TRUE(WaitLog("event Disconnected(0)")) << "main's log-off answered";
  EXPECT_EQ(Get().state, TESSOR_SESSION_LOGGED_OUT);

  tessor_session_state atAcceptance = TESSOR_SESSION_CONNECTED;
  m_onLogin = [&](tessor_link_slot slot, int result) {
    if (slot == TESSOR_LINK_SUB && result == 3) atAcceptance = Get().state;
  };
  Sim("unstall " + std::to_string(sub));
  ASSERT_TRUE(WaitLog("login sub 3"));
  ASSERT_TRUE(RunUntil([&] { return Count("event Disconnected(0)") == 2; }, WAIT_MS));
  EXPECT_EQ(atAcceptance, TESSOR_SESSION_LOGGED_OUT);
  EXPECT_EQ(Get().state, TESSOR_SESSION_LOGGED_OUT);
  EXPECT_EQ(Get().slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_OFF);
  EXPECT_EQ(Lines("session").back(), "session logged_out");
  EXPECT_EQ(Count("session logged_in"), 0);
}

// A lost link, then the library's re-login once it is back: with and
// without a log-off called while the link was down (it answers 1 and sends
// nothing). The server records again, and the state follows the slots.
TEST_F(SessionTest, ReloginAfterReconnection) {
  struct SRow {
    bool bLogOffWhileLost;
    std::vector<std::string> expected;
  };
  const SRow rows[] = {
      {false,
       {"session connected", "session logging_in", "session logged_in", "session reconnecting \"main link lost\"",
        "session logging_in", "session logged_in"}},
      {true,
       {"session connected", "session logging_in", "session logged_in", "session reconnecting \"main link lost\"",
        "session logged_out", "session logged_in"}},
  };
  for (const SRow& row : rows) {
    SCOPED_TRACE(row.bLogOffWhileLost ? "log-off while lost" : "no log-off");
    ForgetLastLogin();
    m_log.clear();
    Connect(TESSOR_LINK_MAIN);
    LoggedIn({TESSOR_LINK_MAIN});
    Sim("drop all");
    ASSERT_TRUE(WaitState(TESSOR_SESSION_RECONNECTING));
    if (row.bLogOffWhileLost) {
      EXPECT_EQ(LogOff(TESSOR_LINK_MAIN), 1);
      EXPECT_EQ(Get().state, TESSOR_SESSION_LOGGED_OUT);
    }
    ASSERT_TRUE(RunUntil([&] { return Count("login main 3") == 2; }, RECONNECT_WAIT_MS));
    EXPECT_EQ(Get().state, TESSOR_SESSION_LOGGED_IN);
    EXPECT_EQ(Lines("session"), row.expected);
    EXPECT_EQ(m_sim.PacketsReceived(CODE_LOGOUT), 0u) << "no log-off went out";
    EXPECT_TRUE(Call("DisconnectFromORV", {}));
    EXPECT_EQ(Get().state, TESSOR_SESSION_UNCONNECTED);
  }
}

// A login on main that the server holds, then a wrong password on sub: the
// latest login sent was refused, whichever answer arrives first.
TEST_F(SessionTest, StalledMainThenWrongPasswordOnSubInBothOrders) {
  for (const bool bMainAnswersFirst : {false, true}) {
    SCOPED_TRACE(bMainAnswersFirst ? "main's acceptance first" : "sub's refusal first");
    ForgetLastLogin();
    m_log.clear();
    const int main = Connect(TESSOR_LINK_MAIN);
    const int sub = Connect(TESSOR_LINK_SUB);
    Sim("stall " + std::to_string(main));
    if (bMainAnswersFirst) Sim("stall " + std::to_string(sub));
    ASSERT_EQ(Login(TESSOR_LINK_MAIN), 1);
    ASSERT_EQ(Login(TESSOR_LINK_SUB, "wrong"), 1);
    Sim("unstall " + std::to_string(bMainAnswersFirst ? main : sub));
    ASSERT_TRUE(WaitLog(bMainAnswersFirst ? "login main 3" : "login sub 1"));
    Sim("unstall " + std::to_string(bMainAnswersFirst ? sub : main));
    ASSERT_TRUE(WaitLog(bMainAnswersFirst ? "login sub 1" : "login main 3"));
    const tessor_session s = Get();
    EXPECT_EQ(s.state, TESSOR_SESSION_REFUSED);
    EXPECT_STREQ(s.reason, "wrong password");
    EXPECT_EQ(s.slot[TESSOR_LINK_MAIN].login, TESSOR_LOGIN_STATE_ACCEPTED);
    EXPECT_EQ(s.slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_REFUSED);
    EXPECT_EQ(s.slot[TESSOR_LINK_SUB].refused_code, 1);
    EXPECT_EQ(Count("session logged_in"), 0);
    EXPECT_TRUE(Call("DisconnectFromORV", {}));
    EXPECT_EQ(Get().state, TESSOR_SESSION_UNCONNECTED) << "DisconnectFromORV clears the login";
  }
}

// A login sent on main just before the server's forced log-out alarm on
// sub, and accepted just after it: the seat stays forced out, with the
// server's words. A login called afterwards on links that are gone goes
// nowhere and changes nothing.
TEST_F(SessionTest, ForcedOutStaysWhenAnEarlierLoginIsAccepted) {
  const int main = Connect(TESSOR_LINK_MAIN);
  const int sub = Connect(TESSOR_LINK_SUB);
  LoggedIn({TESSOR_LINK_MAIN, TESSOR_LINK_SUB});
  Sim("stall " + std::to_string(main));
  ASSERT_EQ(Login(TESSOR_LINK_MAIN), 1);
  // Main's receive thread ends at the end of its 5 s readiness wait once
  // the alarm has cleared the run flag: a packet now starts a fresh wait,
  // so the acceptance below still finds it reading.
  Sim("status @" + std::to_string(main) + " 7");
  ASSERT_TRUE(WaitLog("event AgentStatusChange(7)"));
  Sim("alarm @" + std::to_string(sub) + " B200");
  ASSERT_TRUE(WaitState(TESSOR_SESSION_FORCED_OUT));
  const std::string reason = Get().reason;
  EXPECT_EQ(reason.rfind("logged out by the server: B200", 0), 0u) << reason;
  EXPECT_NE(reason.find("2001"), std::string::npos) << "the warning names the extension: " << reason;

  Sim("unstall " + std::to_string(main));
  ASSERT_TRUE(RunUntil([&] { return Count("login main 3") == 2; }, WAIT_MS));
  EXPECT_EQ(Get().state, TESSOR_SESSION_FORCED_OUT);
  EXPECT_EQ(Get().reason, reason);
  EXPECT_EQ(Get().slot[TESSOR_LINK_MAIN].login, TESSOR_LOGIN_STATE_ACCEPTED);

  // Both receive threads end; nothing reconnects.
  ASSERT_TRUE(RunUntil([&] {
    return Link(TESSOR_LINK_MAIN).state == TESSOR_LINK_UNCONNECTED &&
           Link(TESSOR_LINK_SUB).state == TESSOR_LINK_UNCONNECTED;
  }, WAIT_MS));
  const size_t nLoginsBefore = m_sim.PacketsReceived(CODE_LOGIN);
  EXPECT_EQ(Login(TESSOR_LINK_MAIN), 1) << "the slot holds a link, so the call answers 1";
  tessor_loop_run_for(100);
  EXPECT_EQ(m_sim.PacketsReceived(CODE_LOGIN), nLoginsBefore) << "nothing was sent";
  EXPECT_EQ(Get().state, TESSOR_SESSION_FORCED_OUT);
  EXPECT_EQ(Get().reason, reason);
  EXPECT_EQ(Count("session forced_out \"" + reason + "\""), 1) << "one notification";
  EXPECT_EQ(Lines("session").back(), "session forced_out \"" + reason + "\"");
}

// The alarm carried on both links is one forced log-out.
TEST_F(SessionTest, AnAlarmOnBothLinksIsOneForcedLogOut) {
  Connect(TESSOR_LINK_MAIN);
  Connect(TESSOR_LINK_SUB);
  LoggedIn({TESSOR_LINK_MAIN, TESSOR_LINK_SUB});
  Sim("alarm all B200");
  ASSERT_TRUE(RunUntil([&] { return Count("event Disconnected(9)") == 2; }, WAIT_MS));
  ASSERT_TRUE(RunUntil([&] { return g_nBoxes.load() == 2; }, WAIT_MS));
  tessor_loop_run_for(100);
  int nForced = 0;
  for (tessor_session_state s : m_states) nForced += s == TESSOR_SESSION_FORCED_OUT ? 1 : 0;
  EXPECT_EQ(nForced, 1);
  EXPECT_EQ(m_states.back(), TESSOR_SESSION_FORCED_OUT);
}

// No answer to a login within 10 s (monotonic): the slots decide again,
// and say why.
TEST_F(SessionTest, LoginWithoutAnAnswerTimesOut) {
  Connect(TESSOR_LINK_MAIN);
  Sim("mute logins");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Login(TESSOR_LINK_MAIN), 1);
  EXPECT_EQ(Get().state, TESSOR_SESSION_LOGGING_IN);
  ASSERT_TRUE(WaitLog("session connected \"no answer to the login\"", 30000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
  EXPECT_EQ(Get().slot[TESSOR_LINK_MAIN].login, TESSOR_LOGIN_STATE_PENDING) << "still unanswered";
  EXPECT_EQ(Lines("session"),
            (std::vector<std::string>{"session connected", "session logging_in",
                                      "session connected \"no answer to the login\""}));
}

}  // namespace
}  // namespace tessor::moduletest
