// tessor-bridge end to end: the program in a process of its own, the
// simulator in this one, clients over real WebSocket connections.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/bridge/BridgeHarness.h"
#include "link/Protocol.h"
#include "tests/support/Wait.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor::bridge::test {
namespace {

using tessor::C_LOGIN_RESULT;

// True only for a frame whose "event" key equals name. contains is checked first so a frame
// without that key is never looked up through the const operator[].
bool IsEvent(const json& j, const char* name) { return j.contains("event") && j["event"] == name; }
// The test treats a frame carrying both a box id and a caption as a box being shown. A
// "msgbox_closed" frame has neither key, so it never matches.
bool IsBox(const json& j) { return j.contains("msgbox") && j.contains("caption"); }

// Every test gets a fresh simulator on a free port (Start(0)) and a fresh bridge process.
// extraArgs must be filled before SetUp runs, which is why subclasses set it in their constructor.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start(0));
    // The bridge's standard error is printed when it never reports that it is listening.
    ASSERT_TRUE(bridge.Start(extraArgs)) << bridge.Err();
  }
  // The port as the I2 that ConnectToORV takes (its low 16 bits are the port).
  int SimPortI2() { return static_cast<int16_t>(sim.Port()); }
  // Connects the main link and logs in as A100 (record type 2).
  void ConnectAndLogin(CWsClient& c, const char* pwd = "1234") {
    // The answer to each call must be result 1. Anything else stops the test with the whole answer
    // printed.
    auto r = c.Request({{"call", "ConnectToORV"}, {"args", {"127.0.0.1", SimPortI2()}}});
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["result"], 1) << *r;
    r = c.Request({{"call", "LoginToORV"}, {"args", {"2001", "A100", pwd, "T1"}}});
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["result"], 1) << *r;
    // The call's answer comes before the login's outcome, which arrives as a LoginSuccess event.
    // Waiting for it here means callers start from a logged-in seat.
    ASSERT_TRUE(c.WaitFor([](const json& j) { return IsEvent(j, "LoginSuccess"); }));
  }

  // Appended to the bridge's command line in SetUp; empty in this base fixture.
  std::vector<std::string> extraArgs;
  COrvSim sim;
  CBridgeProcess bridge;
};

// Every page target, including one with a query string, must carry the same security headers. None
// may carry Access-Control-Allow-Origin, even when the request comes from the bridge's own origin.
TEST_F(BridgeTest, PagesCarryTheSecurityHeadersAndNoCors) {
  const uint16_t port = bridge.Port();
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  for (const char* target : {"/", "/tessor.js", "/?reload=1"}) {
    const std::string res = HttpGet(port, target, {{"Origin", own}});
    EXPECT_EQ(StatusOf(res), 200) << target;
    auto csp = HeaderOf(res, "Content-Security-Policy");
    ASSERT_TRUE(csp) << res;
    EXPECT_NE(csp->find("default-src 'self'"), std::string::npos);
    EXPECT_NE(csp->find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(HeaderOf(res, "X-Frame-Options"), "DENY");
    EXPECT_EQ(HeaderOf(res, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(HeaderOf(res, "Access-Control-Allow-Origin")) << target;
  }
  EXPECT_NE(HeaderOf(HttpGet(port, "/tessor.js"), "Content-Type")->find("javascript"), std::string::npos);
  EXPECT_NE(HeaderOf(HttpGet(port, "/"), "Content-Type")->find("text/html"), std::string::npos);
  // A path outside the served pages is answered 404.
  EXPECT_EQ(StatusOf(HttpGet(port, "/etc/passwd")), 404);
  // /v1 is the WebSocket target, so a plain GET without upgrade headers gets 426.
  EXPECT_EQ(StatusOf(HttpGet(port, "/v1")), 426);  // not an upgrade
  // Built by hand because HttpGet only sends GET. Connection: close lets RawHttp stop when the
  // peer closes instead of running to its deadline.
  const std::string post = RawHttp(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                             "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(StatusOf(post), 405);
  // A refusal carries no CORS header either.
  const std::string refused = HttpGet(port, "/", {{"Origin", "https://attacker.example"}});
  EXPECT_EQ(StatusOf(refused), 403);
  EXPECT_FALSE(HeaderOf(refused, "Access-Control-Allow-Origin"));
}

class BridgeAdmissionTest : public BridgeTest {
 protected:
  BridgeAdmissionTest() { extraArgs = {"--origin", "https://desk.example.com"}; }
};

// Each row gives Host, Origin (nullopt sends no Origin header), the offered subprotocols and the
// expected status. It is 101 when opened, 403 when host or origin is not admitted, and 400 when
// tessor.v1 is not offered.
TEST_F(BridgeAdmissionTest, HostAndOriginDecideBeforeTheUpgrade) {
  const uint16_t port = bridge.Port();
  const std::string p = std::to_string(port);
  struct SCase {
    std::string host;
    std::optional<std::string> origin;
    std::string protocol;
    int nStatus;
  };
  // Loopback hosts pass by name, IPv4 and bracketed IPv6. The origin may name the other loopback
  // form. "chat, tessor.v1" shows the offered list is searched. The literal origin "null" is
  // refused.
  const SCase cases[] = {
      {"127.0.0.1:" + p, std::nullopt, "tessor.v1", 101},
      {"localhost:" + p, "http://localhost:" + p, "tessor.v1", 101},
      {"[::1]:" + p, "http://127.0.0.1:" + p, "tessor.v1", 101},
      {"127.0.0.1:" + p, "https://desk.example.com", "chat, tessor.v1", 101},
      {"rebound.attacker.example:" + p, std::nullopt, "tessor.v1", 403},
      {"127.0.0.1:" + p, "https://attacker.example", "tessor.v1", 403},
      {"127.0.0.1:" + p, "null", "tessor.v1", 403},
      {"127.0.0.1:" + p, std::nullopt, "", 400},
      {"127.0.0.1:" + p, std::nullopt, "chat", 400},
  };
  // Counts the rows expected to be refused, so the number of log lines can be checked against it.
  int refusals = 0;
  for (const SCase& c : cases) {
    CWsClient client;
    SHandshake hs;
    hs.strHost = c.host;
    hs.origin = c.origin;
    hs.strProtocol = c.protocol;
    EXPECT_EQ(client.Open(port, hs), c.nStatus) << c.host << " " << c.origin.value_or("-") << " " << c.protocol;
    if (c.nStatus == 101) {
      // An opened connection must send its hello frame.
      EXPECT_TRUE(client.WaitFor([](const json& j) { return j.contains("hello"); }));
    }
    if (c.nStatus == 403) ++refusals;
  }
  // One line on standard error per refusal.
  ASSERT_TRUE(bridge.WaitForErr("Origin \"null\""));
  const std::string err = bridge.Err();
  int lines = 0;
  // Counts every occurrence of "refused" in standard error, e.g. three 403 rows give three. Any
  // other text containing that word would count too.
  for (size_t at = err.find("refused"); at != std::string::npos; at = err.find("refused", at + 1)) ++lines;
  EXPECT_EQ(lines, refusals) << err;
  EXPECT_NE(err.find("rebound.attacker.example"), std::string::npos);
}

// A client run as another user (nobody) with setpriv: the kernel says who
// owns its socket, and the bridge refuses it.
TEST_F(BridgeAdmissionTest, AnotherUsersProcessIsRefused) {
  // Running a process as another user with setpriv needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
  if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/bin/bash", X_OK) != 0)
    GTEST_SKIP() << "needs setpriv and bash";
  const std::string p = std::to_string(bridge.Port());
  // Bash's /dev/tcp opens the socket on descriptor 3 and printf sends a GET. head -n 1 keeps only
  // the status line, e.g. "HTTP/1.1 200 OK".
  const std::string client =
      "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + p + " && printf \"GET / HTTP/1.1\\r\\nHost: 127.0.0.1:" + p +
      "\\r\\nConnection: close\\r\\n\\r\\n\" >&3 && head -n 1 <&3'";
  // Runs cmd through the shell and answers its whole standard output; "" when popen fails.
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), f) != nullptr) out += buf;
    ::pclose(f);
    return out;
  };
  // The same command as this user is the baseline. It must get 200, so a 403 below comes from the
  // user change alone.
  EXPECT_NE(run(client).find(" 200 "), std::string::npos);  // the same client as this user
  // The same client under uid and gid 65534 with no supplementary groups. The bridge must answer
  // 403 and log the owning uid.
  const std::string other = run("setpriv --reuid=65534 --regid=65534 --clear-groups " + client);
  EXPECT_NE(other.find(" 403 "), std::string::npos) << other;
  EXPECT_TRUE(bridge.WaitForErr("belongs to user 65534")) << bridge.Err();
}

// The hello carries protocol, version, properties and link states. A property set by one client
// must show in a later client's hello.
TEST_F(BridgeTest, HelloPropertiesAndCalls) {
  CWsClient c;
  json hello;
  ASSERT_TRUE(c.OpenAndHello(bridge.Port(), &hello));
  const json& h = hello["hello"];
  EXPECT_EQ(h["protocol"], 1);
  EXPECT_EQ(h["version"], "1.0.0.28");
  for (const char* p : {"CallID", "AStatus", "RType", "OcxVersion"}) EXPECT_TRUE(h["properties"].contains(p)) << p;
  // Before any connect, both slots are "none" with an empty server and port 0.
  EXPECT_EQ(h["links"], json::parse(R"({"main":{"state":"none","server":"","port":0},
                                        "sub":{"state":"none","server":"","port":0}})"));

  EXPECT_EQ((*c.Request({{"call", "GetVersion"}, {"args", json::array()}}))["result"], "1.0.0.28");
  // A set answers with the value now stored; the get that follows reads it back.
  EXPECT_EQ((*c.Request({{"set", "CallID"}, {"value", "20240305-0001"}}))["result"], "20240305-0001");
  EXPECT_EQ((*c.Request({{"get", "CallID"}}))["result"], "20240305-0001");
  EXPECT_EQ((*c.Request({{"set", "AStatus"}, {"value", 3}}))["result"], 3);
  // SetInterval answers null. DisconnectFromORV with no args and nothing connected answers true.
  EXPECT_EQ((*c.Request({{"call", "SetInterval"}, {"args", {5}}}))["result"], nullptr);
  EXPECT_EQ((*c.Request({{"call", "DisconnectFromORV"}}))["result"], true);
  // 70000 does not fit the 16-bit port argument. The answer carries an error object with code
  // "out_of_range" instead of a result.
  auto err = c.Request({{"call", "ConnectToORV"}, {"args", {"127.0.0.1", 70000}}});
  EXPECT_EQ((*err)["error"]["code"], "out_of_range");
  // A second client sees the property the first one set.
  CWsClient d;
  ASSERT_TRUE(d.OpenAndHello(bridge.Port(), &hello));
  EXPECT_EQ(hello["hello"]["properties"]["CallID"], "20240305-0001");
  EXPECT_EQ(hello["hello"]["properties"]["AStatus"], 3);
}

TEST_F(BridgeTest, LinksAndEventsReachEveryClientLinksBeforeTheAnswer) {
  CWsClient a, b;
  ASSERT_TRUE(a.OpenAndHello(bridge.Port()));
  ASSERT_TRUE(b.OpenAndHello(bridge.Port()));
  std::vector<json> before;
  // Frames that arrive before the answer are kept, so their order relative to it can be checked.
  auto r = a.Request({{"call", "ConnectToORV"}, {"args", {"127.0.0.1", SimPortI2()}}}, DEADLINE_MS, &before);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["result"], 1);
  // The links, then the session they give, before the answer.
  ASSERT_GE(before.size(), 2u);
  ASSERT_TRUE(before.back().contains("session")) << before.back();
  EXPECT_EQ(before.back()["session"]["state"], "connected");
  const json& links = before[before.size() - 2]["links"];
  EXPECT_NE(links["main"]["state"], "none") << before[before.size() - 2];
  EXPECT_EQ(links["main"]["server"], "127.0.0.1");
  EXPECT_EQ(links["main"]["port"], sim.Port());
  // b never asked, yet it must get the links change too.
  EXPECT_TRUE(b.WaitFor([](const json& j) { return j.contains("links") && j["links"]["main"]["state"] != "none"; }));

  ASSERT_TRUE(a.Request({{"call", "LoginToORV"}, {"args", {"2001", "A100", "1234", "T1"}}}));
  for (CWsClient* c : {&a, &b}) {
    auto ev = c->WaitFor([](const json& j) { return IsEvent(j, "LoginSuccess"); });
    ASSERT_TRUE(ev);
    // The event's argument is the record type 2 that ConnectAndLogin's login yields.
    EXPECT_EQ((*ev)["args"], json::array({2}));
  }
  // The simulator pushes a call id for extension 2001, and both clients must get it as an event.
  ASSERT_EQ(sim.Command("callid 2001 20240305-0042").rfind("ok", 0), 0u);
  for (CWsClient* c : {&a, &b}) {
    auto ev = c->WaitFor([](const json& j) { return IsEvent(j, "SetCurrentCallID"); });
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)["args"], json::array({"20240305-0042"}));
  }
  // A dropped link: the state changes for everyone.
  sim.Command("drop all");
  EXPECT_TRUE(b.WaitFor([](const json& j) { return j.contains("links") && j["links"]["main"]["state"] == "lost"; }));
}

// The value of one sample line of a scrape ("" when the series is missing).
std::string SampleOf(const std::string& scrape, const std::string& series) {
  // The leading newline matches a series only at the start of a line, and the trailing space stops
  // a longer name with the same prefix from matching. A series on the scrape's first line is not
  // found.
  const std::string key = "\n" + series + " ";
  const size_t at = scrape.find(key);
  if (at == std::string::npos) return std::string();
  const size_t from = at + key.size();
  // With "\ntessor_bridge_clients 1\n" and series "tessor_bridge_clients" this gives "1". When no
  // newline follows, find gives npos and substr takes the rest.
  return scrape.substr(from, scrape.find('\n', from) - from);
}

TEST_F(BridgeTest, MetricsCountWhatTheSeatDid) {
  CWsClient c;
  ASSERT_TRUE(c.OpenAndHello(bridge.Port()));
  ConnectAndLogin(c);
  // A login with one argument is refused with arg_count before anything is sent. Below, it leaves
  // logins_sent_total at 1 and the host-thread count at 2.
  EXPECT_EQ((*c.Request({{"call", "LoginToORV"}, {"args", {"2001"}}}))["error"]["code"], "arg_count");
  std::string scrape = HttpGet(bridge.Port(), "/metrics");
  ASSERT_EQ(StatusOf(scrape), 200) << scrape;
  EXPECT_EQ(HeaderOf(scrape, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // Labels are matched as text, so their order and quoting must be exactly as the bridge writes
  // them.
  EXPECT_EQ(SampleOf(scrape, "tessor_link_up{slot=\"main\"}"), "1");
  EXPECT_EQ(SampleOf(scrape, "tessor_link_state{slot=\"main\",state=\"receiving\"}"), "1");
  EXPECT_EQ(SampleOf(scrape, "tessor_bridge_clients"), "1");

  // The server logs the agent out: Disconnected(9), then a box held until answered.
  ASSERT_EQ(sim.Command("alarm 2001 A100").rfind("ok", 0), 0u);
  auto box = c.WaitFor(IsBox);
  ASSERT_TRUE(box);
  ASSERT_TRUE(c.SendJson({{"msgbox", (*box)["msgbox"]}, {"button", 1}}));
  // The link goes down only after the box is answered, so the scrape is polled. The last scrape
  // taken is the one checked below.
  ASSERT_TRUE(WaitUntil([&] {
    scrape = HttpGet(bridge.Port(), "/metrics");
    return SampleOf(scrape, "tessor_link_up{slot=\"main\"}") == "0";
  }, DEADLINE_MS)) << scrape;
  const std::pair<const char*, const char*> expected[] = {
      {"tessor_forced_logouts_total", "1"},
      {"tessor_logins_sent_total", "1"},  // the refused call sent nothing
      {"tessor_message_boxes_total", "1"},
      {"tessor_events_total{event=\"LoginSuccess\"}", "1"},
      {"tessor_events_total{event=\"Disconnected\"}", "1"},
      {"tessor_events_total{event=\"RecTypeChange\"}", "0"},
      {"tessor_calls_total{method=\"ConnectToORV\",outcome=\"answered\"}", "1"},
      {"tessor_calls_total{method=\"LoginToORV\",outcome=\"answered\"}", "1"},
      {"tessor_calls_total{method=\"LoginToORV\",outcome=\"arg_count\"}", "1"},
      {"tessor_call_host_thread_seconds_count", "2"},  // the refused call never held it
      {"tessor_link_lost_total{slot=\"main\"}", "0"},  // ended by the server, not lost
  };
  for (const auto& [series, value] : expected) EXPECT_EQ(SampleOf(scrape, series), value) << series;
  // Nothing the agent typed is in it.
  EXPECT_EQ(scrape.find("1234"), std::string::npos);
  EXPECT_EQ(scrape.find("A100"), std::string::npos);
  // /metrics is served only to GET; a POST gets 405.
  const std::string post = RawHttp(bridge.Port(), "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                      std::to_string(bridge.Port()) + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(StatusOf(post), 405);
}

// The server sends its forced log-out alarm on both links: one alarm, one
// box for the agent, one forced log-out in the metrics.
TEST_F(BridgeTest, AnAlarmOnBothLinksIsCountedOnce) {
  CWsClient c;
  ASSERT_TRUE(c.OpenAndHello(bridge.Port()));
  ConnectAndLogin(c);
  auto r = c.Request({{"call", "ConnectToORV2"}, {"args", {"127.0.0.1", SimPortI2()}}});
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["result"], 1) << *r;
  r = c.Request({{"call", "LoginToORV2"}, {"args", {"2001", "A100", "1234", "T1"}}});
  ASSERT_TRUE(r);
  // Waits until the simulator's count of packets of kind 50 reaches two, then for the logged_in
  // session frame.
  ASSERT_TRUE(sim.WaitFor([&] { return sim.PacketsSent(50) >= 2; }, DEADLINE_MS));
  ASSERT_TRUE(c.WaitFor([](const json& j) { return j.contains("session") && j["session"]["state"] == "logged_in"; }));

  ASSERT_EQ(sim.Command("alarm 2001 A999").rfind("ok", 0), 0u);
  int boxes = 0;
  std::string scrape;
  // Boxes are answered as they come; both links end once the alarm is answered.
  ASSERT_TRUE(c.WaitFor([&](const json& j) {
    if (IsBox(j)) {
      ++boxes;
      c.SendJson({{"msgbox", j["msgbox"]}, {"button", 1}});
    }
    scrape = HttpGet(bridge.Port(), "/metrics");
    return SampleOf(scrape, "tessor_link_up{slot=\"main\"}") == "0" &&
           SampleOf(scrape, "tessor_link_up{slot=\"sub\"}") == "0";
  }, DEADLINE_MS)) << scrape;
  // A copy raised later than the answer would still show here.
  std::vector<json> before;
  // GetVersion serves as a fence: any box frame still queued before its answer is collected in
  // before and counted.
  ASSERT_TRUE(c.Request({{"call", "GetVersion"}, {"args", json::array()}}, DEADLINE_MS, &before));
  for (const json& j : before) boxes += IsBox(j) ? 1 : 0;
  scrape = HttpGet(bridge.Port(), "/metrics");
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(SampleOf(scrape, "tessor_forced_logouts_total"), "1");
  EXPECT_EQ(SampleOf(scrape, "tessor_message_boxes_total"), "1");
  EXPECT_EQ(SampleOf(scrape, "tessor_session_state{state=\"forced_out\"}"), "1");
}

// Tests of the shared message box, raised through the simulator's answer to BUSY's login.
class BridgeBoxTest : public BridgeTest {
 protected:
  // The simulator answers BUSY's login with result 5, which the receive
  // thread shows in a box.
  void RaiseBox(CWsClient& c) {
    // Result 1 only says the login was sent; the box follows later as a frame.
    auto r = c.Request({{"call", "LoginToORV"}, {"args", {"2001", "BUSY", "", "T1"}}});
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["result"], 1);
  }
  // The receive thread is free again when a pushed call id arrives.
  void ExpectReceiveThreadFree(CWsClient& c, const char* id) {
    // "callid all" pushes a call id to every link. Its event arriving shows the receive thread is
    // no longer held by a box.
    ASSERT_EQ(sim.Command(std::string("callid all ") + id).rfind("ok", 0), 0u);
    auto ev = c.WaitFor([](const json& j) { return IsEvent(j, "SetCurrentCallID"); });
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)["args"][0], id);
  }
};

TEST_F(BridgeBoxTest, OneClientAnswersAndTheReceiveThreadGoesOn) {
  CWsClient a;
  ASSERT_TRUE(a.OpenAndHello(bridge.Port()));
  ASSERT_EQ((*a.Request({{"call", "ConnectToORV"}, {"args", {"127.0.0.1", SimPortI2()}}}))["result"], 1);
  RaiseBox(a);
  auto box = a.WaitFor(IsBox);
  ASSERT_TRUE(box);
  EXPECT_EQ((*box)["caption"], "Tessor");
  EXPECT_EQ((*box)["style"], 0x30);
  EXPECT_FALSE((*box)["text"].get<std::string>().empty());
  // Held: a call id pushed now waits behind the box.
  ASSERT_EQ(sim.Command("callid all HELD-1").rfind("ok", 0), 0u);
  ASSERT_TRUE(a.SendJson({{"msgbox", (*box)["msgbox"]}, {"button", 1}}));
  // Stops at either frame. Expecting the event shows the answering client never gets
  // msgbox_closed.
  auto ev = a.WaitFor([](const json& j) { return IsEvent(j, "SetCurrentCallID") || j.contains("msgbox_closed"); });
  ASSERT_TRUE(ev);
  EXPECT_TRUE(IsEvent(*ev, "SetCurrentCallID")) << *ev;  // the one who answered gets no msgbox_closed
}

TEST_F(BridgeBoxTest, TwoClientsTheOtherHearsItClosed) {
  CWsClient a, b;
  ASSERT_TRUE(a.OpenAndHello(bridge.Port()));
  ASSERT_TRUE(b.OpenAndHello(bridge.Port()));
  ASSERT_EQ((*a.Request({{"call", "ConnectToORV"}, {"args", {"127.0.0.1", SimPortI2()}}}))["result"], 1);
  RaiseBox(a);
  auto boxA = a.WaitFor(IsBox);
  auto boxB = b.WaitFor(IsBox);
  ASSERT_TRUE(boxA && boxB);
  // Both clients see one box under the same id.
  EXPECT_EQ((*boxA)["msgbox"], (*boxB)["msgbox"]);
  // A late client sees the open box too.
  CWsClient late;
  ASSERT_TRUE(late.OpenAndHello(bridge.Port()));
  // A client that joins while the box is open gets it after its hello.
  auto boxLate = late.WaitFor(IsBox);
  ASSERT_TRUE(boxLate);
  EXPECT_EQ((*boxLate)["msgbox"], (*boxA)["msgbox"]);

  // b answers; a must then hear msgbox_closed with the same id.
  ASSERT_TRUE(b.SendJson({{"msgbox", (*boxB)["msgbox"]}, {"button", 1}}));
  auto closed = a.WaitFor([](const json& j) { return j.contains("msgbox_closed"); });
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["msgbox_closed"], (*boxA)["msgbox"]);
  // A second answer to the same box changes nothing and is not an error.
  ASSERT_TRUE(a.SendJson({{"msgbox", (*boxA)["msgbox"]}, {"button", 2}}));
  // The connection still serves calls after the ignored second answer.
  EXPECT_EQ((*a.Request({{"call", "GetVersion"}}))["result"], "1.0.0.28");
  ExpectReceiveThreadFree(b, "AFTER-1");
}

TEST_F(BridgeBoxTest, ZeroClientsOrTheLastLeavingClosesItWithOk) {
  {
    CWsClient a;
    ASSERT_TRUE(a.OpenAndHello(bridge.Port()));
    ASSERT_EQ((*a.Request({{"call", "ConnectToORV"}, {"args", {"127.0.0.1", SimPortI2()}}}))["result"], 1);
    RaiseBox(a);
    ASSERT_TRUE(a.WaitFor(IsBox));
    // Closing the only client with the box open must make the bridge close it with OK and log why.
    a.Close();  // the last client leaves with the box open
  }
  ASSERT_TRUE(bridge.WaitForErr("closed with OK: the last page left")) << bridge.Err();
  CWsClient b;
  ASSERT_TRUE(b.OpenAndHello(bridge.Port()));
  ExpectReceiveThreadFree(b, "AFTER-LEAVE");

  // No client at all when the box comes: closed at once. The simulator
  // holds the login until the client has gone.
  ASSERT_EQ(sim.Command("stall all").rfind("ok", 0), 0u);
  ASSERT_TRUE(b.Request({{"call", "LoginToORV"}, {"args", {"2001", "BUSY", "", "T1"}}}));
  b.Close();
  ASSERT_EQ(StatusOf(HttpGet(bridge.Port(), "/")), 200);  // the bridge has handled the close
  // Counted before unstalling, so the wait below sees this login's answer and not an earlier one.
  const size_t answered = sim.PacketsSent(C_LOGIN_RESULT);
  ASSERT_EQ(sim.Command("unstall all").rfind("ok", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return sim.PacketsSent(C_LOGIN_RESULT) > answered; }, DEADLINE_MS));
  ASSERT_TRUE(bridge.WaitForErr("closed with OK: no page is connected")) << bridge.Err();
  CWsClient c;
  ASSERT_TRUE(c.OpenAndHello(bridge.Port()));
  std::vector<json> skipped;
  ASSERT_EQ(sim.Command("callid all AFTER-NOBODY").rfind("ok", 0), 0u);
  // Frames skipped on the way are kept, to check that no box was replayed to the new client.
  const bool bEvent = c.WaitFor([](const json& j) { return IsEvent(j, "SetCurrentCallID"); }, DEADLINE_MS, &skipped).has_value();
  for (const json& j : skipped) EXPECT_FALSE(IsBox(j)) << j;
  ASSERT_TRUE(bEvent) << json(skipped).dump() << "\n" << bridge.Err();
}

TEST_F(BridgeTest, ClientLeavingWhileItsCallRunsHarmsNoOne) {
  CWsClient a, b;
  ASSERT_TRUE(a.OpenAndHello(bridge.Port()));
  ASSERT_TRUE(b.OpenAndHello(bridge.Port()));
  // Nothing listens on this port: the main connect retries for seconds.
  uint16_t closedPort = 0;
  {
    COrvSim tmp;
    ASSERT_TRUE(tmp.Start(0));
    closedPort = tmp.Port();
    tmp.Stop();
  }
  // Sent raw with explicit ids because Request would block. The connect to the closed port keeps
  // running while a leaves.
  ASSERT_TRUE(a.SendJson({{"id", 1}, {"call", "ConnectToORV"}, {"args", {"127.0.0.1", static_cast<int16_t>(closedPort)}}}));
  ASSERT_TRUE(b.SendJson({{"id", 2}, {"call", "GetVersion"}}));
  a.CloseNow();
  // b's call waits behind a's, then runs.
  auto r = b.WaitFor([](const json& j) { return j.contains("id") && j["id"] == 2; }, 30000);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["result"], "1.0.0.28");
  CWsClient c;
  ASSERT_TRUE(c.OpenAndHello(bridge.Port()));
  EXPECT_TRUE(bridge.Running());
}

TEST_F(BridgeTest, SigtermClosesClientsWith1001TearsDownLinksAndKeepsPasswordsOut) {
  const char* pwd = "Pw-Never-Printed-7";
  CWsClient a, b;
  ASSERT_TRUE(a.OpenAndHello(bridge.Port()));
  ASSERT_TRUE(b.OpenAndHello(bridge.Port()));
  ConnectAndLogin(a, "1234");
  ASSERT_EQ((*a.Request({{"call", "ConnectToORV2"}, {"args", {"127.0.0.1", SimPortI2()}}}))["result"], 1);
  ASSERT_TRUE(a.Request({{"call", "LoginToORV2"}, {"args", {"2001", "A100", pwd, "T1"}}}));
  // The password in requests that fail too.
  a.Send(std::string(R"({"id":9,"call":"LoginToORV","args":["2001","A100",")") + pwd + "\"]}");
  a.Send(std::string(R"({"id":10,"call":"LoginToORV","args":["2001","A100",")") + pwd + "\",\"T1\",1]}");
  a.Send(std::string("{\"PWD\":\"") + pwd + "\"");
  // The unparseable text is answered with a null id. Waiting for it means all three have been
  // handled.
  ASSERT_TRUE(a.WaitFor([](const json& j) { return j.contains("id") && j["id"].is_null(); }));
  ASSERT_TRUE(WaitUntil([&] { return sim.LinkCount() == 2; }, DEADLINE_MS));

  // SIGTERM must close both clients with 1001, exit with 0 and end both links at the simulator.
  // The password must appear nowhere in the output.
  bridge.Signal(SIGTERM);
  EXPECT_EQ(a.WaitClosed(), 1001);
  EXPECT_EQ(b.WaitClosed(), 1001);
  EXPECT_EQ(bridge.Wait(DEADLINE_MS), 0) << bridge.Err();
  EXPECT_TRUE(WaitUntil([&] { return sim.LinkCount() == 0; }, DEADLINE_MS));
  const std::string all = bridge.Out() + bridge.Err();
  EXPECT_EQ(all.find(pwd), std::string::npos) << all;
}

// With no client connected, SIGINT must still end the bridge with exit code 0.
TEST_F(BridgeTest, SigintWithoutClientsExitsZero) {
  bridge.Signal(SIGINT);
  EXPECT_EQ(bridge.Wait(DEADLINE_MS), 0) << bridge.Err();
}

}  // namespace
}  // namespace tessor::bridge::test
