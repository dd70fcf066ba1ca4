// The seat's session through the C++ layer (tessor.hpp), against the
// embedded simulator: each test reproduces a sequence in which a session
// derived from the events went wrong, and checks the record the wrapper
// hands out (the transition table itself is tested through the C API).
#include "tessor/tessor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/module/ModuleTestSupport.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor::moduletest {
namespace {

using api::Control;
using api::Event;
using api::Loop;
using api::Value;

constexpr int WAIT_MS = 10000;

constexpr uint16_t CODE_LOGOUT = 51;
constexpr uint16_t CODE_LOGOUT_RESULT = 52;

// The last login is the process's, not the control's (a ConnectToORV2
// sends it again): each test expects a process of its own, as ctest runs
// them.
class CppSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshLogDir();
    m_ctl = Control::Create();
    ASSERT_TRUE(m_ctl.has_value());
    m_sim.SetOutput([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_strSimLines += line + "\n";
    });
    ASSERT_TRUE(m_sim.Start(0));
    ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
    ASSERT_EQ(m_ctl->OnSession([this](const api::Session& s) { m_vecSeen.push_back(s); }), TESSOR_OK);
    m_ctl->OnEvent([this](const Event& e) {
      if (e.strName == "Disconnected") m_vecDisconnects.push_back(e.args.at(0).Number());
    });
  }
  void TearDown() override {
    if (m_ctl) m_ctl->Invoke("DisconnectFromORV");
    m_ctl.reset();
    m_sim.Stop();
  }

  void Connect(bool bSub) {
    const Value port = Value::I2(static_cast<int16_t>(m_sim.Port()));
    ASSERT_EQ(m_ctl->Call("ConnectToORV", {Value::Text("127.0.0.1"), port}), Value::I2(1));
    ASSERT_TRUE(m_sim.WaitFor([&] { return m_sim.LinkCount() == 1; }, WAIT_MS));
    m_strMain = std::to_string(m_sim.LinkIds().back());
    if (!bSub) return;
    ASSERT_EQ(m_ctl->Call("ConnectToORV2", {Value::Text("127.0.0.1"), port}), Value::I2(1));
    ASSERT_TRUE(m_sim.WaitFor([&] { return m_sim.LinkCount() == 2; }, WAIT_MS));
    m_strSub = std::to_string(m_sim.LinkIds().back());
  }
  void Login(const char* method, const char* pwd = "1234") {
    ASSERT_EQ(m_ctl->Call(method, {Value::Text("2001"), Value::Text("A100"), Value::Text(pwd), Value::Text("T1")}),
              Value::I2(1));
  }
  void LogOff(const char* method) {
    ASSERT_EQ(m_ctl->Call(method, {Value::Text("2001"), Value::Text("A100"), Value::Text("T1")}), Value::I2(1));
  }
  void Sim(const std::string& command) { ASSERT_EQ(m_sim.Command(command).rfind("ok", 0), 0u) << command; }

  tessor_session_state Last() const { return m_vecSeen.empty() ? TESSOR_SESSION_UNCONNECTED : m_vecSeen.back().state; }
  bool RunUntilState(tessor_session_state state, int ms = WAIT_MS) {
    return Loop::RunUntil([&] { return Last() == state; }, ms);
  }
  bool RunUntil(const std::function<bool()>& pred, int ms = WAIT_MS) { return Loop::RunUntil(pred, ms); }
  // The states seen, then the simulator's packets: what a failure prints.
  std::string History() {
    std::string out;
    for (const api::Session& s : m_vecSeen) out += std::string(out.empty() ? "" : " ") + s.Name();
    std::lock_guard<std::mutex> guard(m_lock);
    return out + "\n" + m_strSimLines;
  }
  size_t Count(tessor_session_state state) const {
    size_t n = 0;
    for (const api::Session& s : m_vecSeen) n += s.state == state ? 1 : 0;
    return n;
  }

  std::optional<Control> m_ctl;
  std::mutex m_lock;
  std::string m_strSimLines;  // the simulator's output; guarded by m_lock (its worker writes)
  COrvSim m_sim;
  std::string m_strMain, m_strSub;      // the simulator's ids of the main and the sub link
  std::vector<api::Session> m_vecSeen;  // host thread
  std::vector<int> m_vecDisconnects;    // host thread
};

// Both links logged in: recording over both. A sub link that is receiving
// but never logged in is no second recording link.
TEST_F(CppSessionTest, BothLinksLoggedInRecordAndASubNotLoggedInIsDegraded) {
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  Connect(true);
  Login("LoginToORV");
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_DEGRADED)) << History();
  api::Session s = *m_ctl->GetSession();
  EXPECT_EQ(s.state, TESSOR_SESSION_DEGRADED);
  EXPECT_TRUE(s.Recording());
  EXPECT_TRUE(s.slot[TESSOR_LINK_MAIN].Recording());
  EXPECT_EQ(s.slot[TESSOR_LINK_SUB].link.state, TESSOR_LINK_RECEIVING);
  EXPECT_EQ(s.slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_IDLE);
  EXPECT_STREQ(s.slot[TESSOR_LINK_SUB].LoginName(), "idle");

  Login("LoginToORV2");
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_LOGGED_IN)) << History();
  s = *m_ctl->GetSession();
  const int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_STREQ(s.Name(), "logged_in");
  EXPECT_GE(s.sinceMs, before);
  EXPECT_LE(s.sinceMs, after);
  EXPECT_EQ(s.reason, "");
  EXPECT_TRUE(s.hasAgent);
  EXPECT_EQ(s.ext, "2001");
  EXPECT_EQ(s.aid, "A100");
  EXPECT_EQ(s.tenant, "T1");
  for (const api::SessionSlot& slot : s.slot) {
    EXPECT_EQ(slot.link.state, TESSOR_LINK_RECEIVING);
    EXPECT_EQ(slot.link.port, m_sim.Port());
    EXPECT_EQ(slot.login, TESSOR_LOGIN_STATE_ACCEPTED);
    EXPECT_EQ(slot.refusedCode, -1);
  }
  // The handler got the same record as the getter.
  EXPECT_EQ(m_vecSeen.back().sinceMs, s.sinceMs);
  EXPECT_EQ(m_vecSeen.back().aid, "A100");

  ASSERT_EQ(m_ctl->Invoke("DisconnectFromORV"), TESSOR_OK);
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_UNCONNECTED)) << History();
  EXPECT_EQ(m_ctl->GetSession()->state, TESSOR_SESSION_UNCONNECTED);
}

// Logged off on both links while the sub link's acceptance is still on its
// way: the acceptance answers a login older than the log-off and changes
// nothing. (Once shown as recording.)
TEST_F(CppSessionTest, LoggedOffBothLinksStaysLoggedOutWhenAStaleAcceptanceArrives) {
  Connect(true);
  Sim("stall " + m_strSub);  // the sub's login waits in its socket
  Login("LoginToORV");
  Login("LoginToORV2");
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_DEGRADED)) << History();
  EXPECT_EQ(m_ctl->GetSession()->slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_PENDING);
  LogOff("LogOffFromORV");
  LogOff("LogOffFromORV2");
  ASSERT_TRUE(RunUntil([&] { return m_vecDisconnects.size() == 1; })) << "the main link's log-off answer";
  EXPECT_EQ(Last(), TESSOR_SESSION_LOGGED_OUT) << History();
  const size_t nBefore = m_vecSeen.size();

  Sim("unstall " + m_strSub);  // the sub's acceptance, then its log-off answer
  ASSERT_TRUE(RunUntil([&] { return m_vecDisconnects.size() == 2; })) << "the sub link's log-off answer";
  EXPECT_EQ(m_sim.PacketsSent(CODE_LOGIN_RESULT), 2u) << History();
  EXPECT_EQ(m_sim.PacketsSent(CODE_LOGOUT_RESULT), 2u);
  const api::Session s = *m_ctl->GetSession();
  EXPECT_EQ(s.state, TESSOR_SESSION_LOGGED_OUT) << History();
  EXPECT_EQ(s.slot[TESSOR_LINK_MAIN].login, TESSOR_LOGIN_STATE_OFF);
  EXPECT_EQ(s.slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_OFF);
  for (size_t i = nBefore; i < m_vecSeen.size(); ++i)
    EXPECT_FALSE(m_vecSeen[i].Recording()) << "shown as recording after the log-off: " << History();
}

// A log-off on a lost link sends nothing; the reconnection logs the agent
// in again and the server records: the session follows the slots.
// (Once stuck at logged_out.)
TEST_F(CppSessionTest, ALogOffOnALostLinkIsUndoneByTheReconnectionsLogin) {
  Connect(false);
  Login("LoginToORV");
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_LOGGED_IN)) << History();
  Sim("drop " + m_strMain);
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_RECONNECTING)) << History();
  LogOff("LogOffFromORV");
  EXPECT_EQ(m_sim.PacketsReceived(CODE_LOGOUT), 0u);
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_LOGGED_OUT)) << History();
  // The library reconnects within 5 s and logs in with the kept login data.
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_LOGGED_IN, 30000)) << History();
  EXPECT_EQ(m_sim.PacketsSent(CODE_LOGIN_RESULT), 2u);
  EXPECT_EQ(m_ctl->GetSession()->slot[TESSOR_LINK_MAIN].login, TESSOR_LOGIN_STATE_ACCEPTED);
}

// An acceptance on one link and a wrong password on the other end the same
// way whichever answer arrives first: the latest login sent was refused.
// The parameter: the main link's acceptance comes last (else the sub's
// refusal). One process per order, as the last login is the process's.
class CppSessionOrderTest : public CppSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CppSessionOrderTest, ARefusalAndAnAcceptanceGiveTheSameStateInEitherOrder) {
  const bool bMainLast = GetParam();
  Connect(true);
  const std::string stalled = bMainLast ? m_strMain : m_strSub;
  Sim("stall " + stalled);
  Login("LoginToORV");
  Login("LoginToORV2", "0000");
  ASSERT_TRUE(RunUntil([&] { return m_ctl->GetSession()->slot[bMainLast ? 1 : 0].login != TESSOR_LOGIN_STATE_PENDING; }))
      << History();
  Sim("unstall " + stalled);
  ASSERT_TRUE(RunUntil([&] {
    const auto s = m_ctl->GetSession();
    return s->slot[0].login != TESSOR_LOGIN_STATE_PENDING && s->slot[1].login != TESSOR_LOGIN_STATE_PENDING;
  })) << History();
  const api::Session s = *m_ctl->GetSession();
  EXPECT_EQ(s.state, TESSOR_SESSION_REFUSED) << History();
  EXPECT_EQ(s.reason, "wrong password");
  EXPECT_EQ(s.slot[TESSOR_LINK_MAIN].login, TESSOR_LOGIN_STATE_ACCEPTED);
  EXPECT_EQ(s.slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_REFUSED);
  EXPECT_EQ(s.slot[TESSOR_LINK_SUB].refusedCode, 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, CppSessionOrderTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AcceptanceLast" : "RefusalLast");
                         });

// A login sent on main just before the server's forced log-out (on sub)
// and accepted after it does not end the forced log-out; nor does a login
// that no link can carry any more. One forced log-out, one notification.
TEST_F(CppSessionTest, AForcedLogoutIsNotUndoneByAnOlderLoginNorByOneNothingCarries) {
  Connect(true);
  Login("LoginToORV");
  Login("LoginToORV2");
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_LOGGED_IN)) << History();
  Sim("stall " + m_strMain);
  Login("LoginToORV");  // waits in the main link's socket
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_DEGRADED)) << History();
  Sim("alarm @" + m_strSub + " A100");
  ASSERT_TRUE(RunUntilState(TESSOR_SESSION_FORCED_OUT)) << History();
  const std::string reason = m_vecSeen.back().reason;
  EXPECT_NE(reason, "");
  Sim("unstall " + m_strMain);
  ASSERT_TRUE(m_sim.WaitFor([&] { return m_sim.PacketsSent(CODE_LOGIN_RESULT) == 3; }, WAIT_MS));
  // Whether or not the main link still reads it, the acceptance answers a
  // login sent before the alarm.
  Loop::RunFor(300);
  EXPECT_EQ(m_ctl->GetSession()->state, TESSOR_SESSION_FORCED_OUT) << History();
  EXPECT_EQ(Count(TESSOR_SESSION_FORCED_OUT), 1u) << History();

  // The alarm ended both links' receiving: this login goes nowhere.
  ASSERT_TRUE(RunUntil([&] {
    const auto s = m_ctl->GetSession();
    return s->slot[0].link.state != TESSOR_LINK_RECEIVING && s->slot[1].link.state != TESSOR_LINK_RECEIVING;
  }));
  Login("LoginToORV");
  Loop::RunFor(100);
  const api::Session s = *m_ctl->GetSession();
  EXPECT_EQ(s.state, TESSOR_SESSION_FORCED_OUT) << History();
  EXPECT_EQ(s.reason, reason);
  EXPECT_EQ(m_vecSeen.back().state, TESSOR_SESSION_FORCED_OUT) << History();
}

}  // namespace
}  // namespace tessor::moduletest
