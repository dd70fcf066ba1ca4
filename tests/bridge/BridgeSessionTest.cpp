// The seat's session end to end: the bridge in a process of its own, two
// simulators in this one (main and sub), one client that answers every box.
// Each row acts and waits for the session frame it must cause.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "tests/bridge/BridgeHarness.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor::bridge::test {
namespace {

constexpr int LOGIN_FALLBACK_MS = 20000;  // the 10 s time-out, with room

class BridgeSessionTest : public ::testing::Test {
 public:  // the rows of the table act through these
  void SetUp() override {
    ASSERT_TRUE(simMain.Start(0));
    ASSERT_TRUE(simSub.Start(0));
    ASSERT_TRUE(bridge.Start()) << bridge.Err();
    ASSERT_TRUE(client.OpenAndHello(bridge.Port(), &hello));
  }
  int PortI2(COrvSim& s) { return static_cast<int16_t>(s.Port()); }
  // Frames that come before a call's answer are kept for WaitSession.
  void Call(const char* method, json args, int want) {
    auto r = client.Request({{"call", method}, {"args", std::move(args)}}, DEADLINE_MS, &backlog);
    ASSERT_TRUE(r) << method;
    if (want >= 0) {
      ASSERT_EQ((*r)["result"], want) << method << ": " << *r;
    }
  }
  void Sim(COrvSim& s, const std::string& cmd) { ASSERT_EQ(s.Command(cmd).rfind("ok", 0), 0u) << cmd; }
  // Waits for a session frame in state with reason (nullopt: null), answering
  // boxes meanwhile.
  std::optional<json> WaitSession(const std::string& state, const std::optional<std::string>& reason,
                                  int ms = DEADLINE_MS) {
    auto is = [&](const json& s) {
      return s["state"] == state && (reason ? s["reason"] == *reason : s["reason"].is_null());
    };
    auto match = [&](const json& j) {
      if (j.contains("msgbox") && j.contains("caption")) client.SendJson({{"msgbox", j["msgbox"]}, {"button", 1}});
      if (!j.contains("session")) return false;
      last = j;
      return is(j["session"]);
    };
    while (!backlog.empty()) {
      const json j = backlog.front();
      backlog.erase(backlog.begin());
      if (match(j)) return j;
    }
    // A step that keeps the state (a second link joining) sends no frame.
    if (last.contains("session") && is(last["session"])) return last;
    return client.WaitFor(match, ms);
  }

  COrvSim simMain, simSub;
  CBridgeProcess bridge;
  CWsClient client;
  json hello;
  std::vector<json> backlog;  // frames read before a call's answer, not yet looked at
  json last;                  // the last session frame looked at
};

struct SRow {
  const char* what;
  std::function<void(BridgeSessionTest&)> act;
  const char* state;
  std::optional<std::string> reason;
  int ms = DEADLINE_MS;
};

TEST_F(BridgeSessionTest, EveryTransitionThroughTheSimulators) {
  ASSERT_EQ(hello["hello"]["session"]["state"], "unconnected");
  EXPECT_TRUE(hello["hello"]["session"]["agent"].is_null());
  EXPECT_EQ(hello["hello"]["instance"].get<std::string>().size(), 32u);
  EXPECT_EQ(hello["hello"]["missed"], json::array());

  auto login = [](const char* ext, const char* aid, const char* pwd, const char* tenant) {
    return [=](BridgeSessionTest& t) { t.Call("LoginToORV", {ext, aid, pwd, tenant}, 1); };
  };
  const json A100 = {"2001", "A100", "1234", "T1"};
  const std::vector<SRow> rows = {
      // A sub link that receives and never logged in records nothing: if
      // main fails, recording stops. (It used to count as logged in.) First,
      // while no login is kept that a new link would send by itself.
      {"a sub connected and never logged in",
       [&](auto& t) {
         t.Call("ConnectToORV", {"127.0.0.1", t.PortI2(t.simMain)}, 1);
         t.Call("ConnectToORV2", {"127.0.0.1", t.PortI2(t.simSub)}, 1);
         t.Call("LoginToORV", A100, 1);
       },
       "degraded", "sub link not logged in"},
      {"disconnect first", [](auto& t) { t.Call("DisconnectFromORV", json::array(), -1); }, "unconnected",
       std::nullopt},
      {"connect", [](auto& t) { t.Call("ConnectToORV", {"127.0.0.1", t.PortI2(t.simMain)}, 1); }, "connected",
       std::nullopt},
      {"unknown agent", login("2001", "NOBODY", "1234", "T1"), "refused", "unknown agent"},
      {"wrong password", login("2001", "A100", "0000", "T1"), "refused", "wrong password"},
      {"login failed", login("2001", "FAIL", "", "T1"), "refused", "login failed"},
      {"too many logins", login("2001", "BUSY", "", "T1"), "refused", "too many logins"},
      {"wrong tenant", login("2001", "A100", "1234", "T9"), "refused", "wrong tenant"},
      {"extension cannot be recorded", login("2002", "A100", "1234", "T1"), "refused",
       "extension cannot be recorded"},
      {"no answer: logging in",
       [&](auto& t) {
         t.Sim(t.simMain, "mute logins");
         t.Call("LoginToORV", A100, 1);
       },
       "logging_in", std::nullopt},
      {"no answer: back to what the links say", [](auto&) {}, "connected", "no answer to the login",
       LOGIN_FALLBACK_MS},
      {"accepted",
       [&](auto& t) {
         t.Sim(t.simMain, "unmute logins");
         // A new connection: on the old one each answer would pair with the
         // login before it, the unanswered one.
         t.Call("DisconnectFromORV", json::array(), -1);
         t.Call("ConnectToORV", {"127.0.0.1", t.PortI2(t.simMain)}, 1);
         t.Call("LoginToORV", A100, 1);
       },
       "logged_in", std::nullopt},
      {"a second link, then a login for another extension meets the first",
       [&](auto& t) {
         const size_t answered = t.simMain.PacketsSent(50);
         t.Call("ConnectToORV2", {"127.0.0.1", t.PortI2(t.simMain)}, 1);  // logs in by itself
         ASSERT_TRUE(t.simMain.WaitFor([&] { return t.simMain.PacketsSent(50) > answered; }, DEADLINE_MS));
         t.Call("LoginToORV2", {"2002", "A100", "1234", "T1"}, 1);
       },
       "refused", "agent already logged in"},
      {"disconnect", [](auto& t) { t.Call("DisconnectFromORV", json::array(), -1); }, "unconnected", std::nullopt},
      {"main and sub on their own servers",
       [&](auto& t) {
         t.Call("ConnectToORV", {"127.0.0.1", t.PortI2(t.simMain)}, 1);
         t.Call("LoginToORV", A100, 1);
         ASSERT_TRUE(t.WaitSession("logged_in", std::nullopt));
         t.Call("ConnectToORV2", {"127.0.0.1", t.PortI2(t.simSub)}, 1);  // logs in by itself
         ASSERT_TRUE(t.simSub.WaitFor([&] { return t.simSub.PacketsSent(50) == 1; }, DEADLINE_MS));
       },
       "logged_in", std::nullopt},
      {"main lost, sub logged in",
       [](auto& t) {
         t.Sim(t.simMain, "stop");
         t.Sim(t.simMain, "drop all");
       },
       "degraded", "main link lost"},
      {"both lost",
       [](auto& t) {
         t.Sim(t.simSub, "stop");
         t.Sim(t.simSub, "drop all");
       },
       "reconnecting", "both links lost"},
      {"back: the library reconnects and logs in again",
       [](auto& t) {
         t.Sim(t.simMain, "start");
         t.Sim(t.simSub, "start");
       },
       "logged_in", std::nullopt, LOGIN_FALLBACK_MS},
      // A page logs off on every link it logged in on: sub would record on.
      {"log-off",
       [&](auto& t) {
         t.Call("LogOffFromORV", {"2001", "A100", "T1"}, 1);
         t.Call("LogOffFromORV2", {"2001", "A100", "T1"}, 1);
       },
       "logged_out", std::nullopt},
      {"forced log-out",
       [&](auto& t) {
         // One link, so that the warning follows every answer of the server
         // on the same connection: with two, a login answer still on its way
         // on the other link could come after the warning.
         t.Call("DisconnectFromORV", json::array(), -1);
         ASSERT_TRUE(t.WaitSession("unconnected", std::nullopt));
         t.Call("ConnectToORV", {"127.0.0.1", t.PortI2(t.simSub)}, 1);
         t.Call("LoginToORV", A100, 1);
         ASSERT_TRUE(t.WaitSession("logged_in", std::nullopt));
         // One change, with the server's words: no forced_out without them first.
         t.Sim(t.simSub, "alarm 2001 A999");
       },
       "forced_out", "logged out by the server: A999 상담원이 내선번호 2001로 로그인해서 자동 로그아웃 됩니다. "
                     "반드시 상담원 Application을 재시작 해야 합니다."},
      {"disconnect after it", [](auto& t) { t.Call("DisconnectFromORV", json::array(), -1); }, "unconnected",
       std::nullopt},
  };
  for (const SRow& row : rows) {
    SCOPED_TRACE(row.what);
    row.act(*this);
    ASSERT_FALSE(HasFatalFailure());
    auto s = WaitSession(row.state, row.reason, row.ms);
    ASSERT_TRUE(s) << "no session " << row.state << "\n" << bridge.Err();
    EXPECT_GT((*s)["session"]["since"].get<int64_t>(), 0);
    if (std::string(row.state) != "unconnected" && std::string(row.state) != "connected") {
      EXPECT_FALSE((*s)["session"]["agent"].is_null());
      EXPECT_EQ((*s)["session"].dump().find("1234"), std::string::npos) << "no password";
    }
  }
}

// A box that fires while a page joins reaches that page (in its hello's
// "missed" or as a box) and never a later page: joining and keeping are one
// step. The box is a login refusal that the server holds back until the
// page opens its socket.
TEST_F(BridgeSessionTest, ABoxThatFiresWhileAPageJoinsReachesThatPage) {
  Call("ConnectToORV", {"127.0.0.1", PortI2(simMain)}, 1);
  client.Close();
  constexpr int ROUNDS = 20;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CWsClient caller;
    json h;
    ASSERT_TRUE(caller.OpenAndHello(bridge.Port(), &h));
    Sim(simMain, "stall all");
    ASSERT_TRUE(caller.Request({{"call", "LoginToORV"}, {"args", {"2001", "A100", "wrong", "T1"}}}));
    caller.Close();
    // The page joins while the server answers.
    std::thread answer([&] { Sim(simMain, "unstall all"); });
    CWsClient page;
    json pageHello;
    ASSERT_TRUE(page.OpenAndHello(bridge.Port(), &pageHello));
    answer.join();
    size_t seen = 0;
    for (const json& m : pageHello["hello"]["missed"]) seen += m.contains("caption");
    if (seen == 0) {
      auto box = page.WaitFor([](const json& j) { return j.contains("msgbox") && j.contains("caption"); });
      ASSERT_TRUE(box) << "the box reached neither the hello nor the page";
      page.SendJson({{"msgbox", (*box)["msgbox"]}, {"button", 1}});
      ++seen;
    }
    // A box shown as well as kept would come before this answer.
    std::vector<json> before;
    ASSERT_TRUE(page.Request({{"call", "GetVersion"}, {"args", json::array()}}, DEADLINE_MS, &before));
    for (const json& j : before) seen += j.contains("msgbox") && j.contains("caption");
    EXPECT_EQ(seen, 1u);
    page.Close();
    // The next page gets nothing of it.
    CWsClient later;
    json laterHello;
    ASSERT_TRUE(later.OpenAndHello(bridge.Port(), &laterHello));
    for (const json& m : laterHello["hello"]["missed"]) EXPECT_FALSE(m.contains("caption")) << m;
    later.Close();
  }
}

}  // namespace
}  // namespace tessor::bridge::test
