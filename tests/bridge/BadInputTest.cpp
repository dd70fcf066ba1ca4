// tessor-bridge against bad input: each case answers a clear error or
// closes the offending connection, while a bystander client keeps being
// served and the control keeps its state.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/bridge/BridgeHarness.h"
#include "tests/support/Wait.h"

namespace tessor::bridge::test {
namespace {

// Each test starts a bridge and a bystander that has set CallID to KEEP-ME; ExpectUnharmed reads
// it back, so any test can show that bad input reached neither the bystander nor the control's
// state.
class BridgeBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge.Start()) << bridge.Err();
    ASSERT_TRUE(bystander.OpenAndHello(bridge.Port()));
    // The set answers with the value now stored.
    ASSERT_EQ((*bystander.Request({{"set", "CallID"}, {"value", "KEEP-ME"}}))["result"], "KEEP-ME");
  }
  // The bystander is served and the control unchanged.
  void ExpectUnharmed() {
    auto r = bystander.Request({{"get", "CallID"}});
    ASSERT_TRUE(r) << "the bystander got no answer";
    EXPECT_EQ((*r)["result"], "KEEP-ME");
    EXPECT_TRUE(bridge.Running());
  }
  CBridgeProcess bridge;
  CWsClient bystander;
};

TEST_F(BridgeBadInput, BadFramesAnswerAnErrorAndTheConnectionStays) {
  CWsClient c;
  ASSERT_TRUE(c.OpenAndHello(bridge.Port()));
  // A frame that both sets and calls is bad_request; a 600000-character name is still only
  // unknown_name; 1 MiB of spaces sits exactly at the size limit, so it is answered rather than
  // closed.
  const std::pair<std::string, const char*> cases[] = {
      {"{not json", "bad_request"},
      {"[]", "bad_request"},
      {R"({"id":1,"set":"CallID","value":"CHANGED","call":"GetVersion"})", "bad_request"},
      {R"({"id":1,"call":"Nope"})", "unknown_name"},
      {R"({"id":1,"set":"Nope","value":1})", "unknown_name"},
      {R"({"id":1,"set":"CallID","value":["CHANGED"]})", "arg_type"},
      {R"({"id":1,"call":"SetInterval","args":["5"]})", "arg_type"},
      {R"({"id":1,"call":"SetInterval","args":[40000]})", "out_of_range"},
      {R"({"id":1,"call":"GetVersion","args":[1,2]})", "arg_count"},
      {"{\"id\":1,\"call\":\"" + std::string(600000, 'G') + "\"}", "unknown_name"},
      {std::string(1 << 20, ' '), "bad_request"},  // exactly 1 MiB of text
  };
  for (const auto& [frame, code] : cases) {
    ASSERT_TRUE(c.Send(frame));
    auto answer = c.ReceiveJson();
    ASSERT_TRUE(answer) << frame.substr(0, 80);
    EXPECT_EQ((*answer)["error"]["code"], code) << frame.substr(0, 80);
  }
  ASSERT_TRUE(c.Send("{\"id\":5,\"call\":\"GetVersion\"}", true));  // a binary frame
  EXPECT_EQ((*c.ReceiveJson())["error"]["code"], "bad_request");
  // The same connection still serves a valid call after every error above.
  EXPECT_EQ((*c.Request({{"call", "GetVersion"}}))["result"], "1.0.0.28");
  ExpectUnharmed();
}

TEST_F(BridgeBadInput, ABigTextArgumentReachesTheControlAsOneCall) {
  CWsClient c;
  ASSERT_TRUE(c.OpenAndHello(bridge.Port()));
  // 200 bytes under 1 MiB leaves room for the JSON around the argument.
  const std::string big((1 << 20) - 200, 'x');
  auto r = c.Request({{"call", "SendMarkInfo"}, {"args", {"2001", big, "A100", "T1"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["result"], nullptr);
  ExpectUnharmed();
}

TEST_F(BridgeBadInput, OversizeFrameAndInvalidUtf8CloseTheirConnection) {
  CWsClient big;
  ASSERT_TRUE(big.OpenAndHello(bridge.Port()));
  // One byte over 1 MiB closes with WebSocket code 1009, message too big, instead of an error
  // answer.
  ASSERT_TRUE(big.Send(std::string((1 << 20) + 1, ' ')));
  EXPECT_EQ(big.WaitClosed(), 1009);

  CWsClient bad;
  ASSERT_TRUE(bad.OpenAndHello(bridge.Port()));
  // A lead byte followed by a byte that is not a continuation byte: invalid UTF-8 text, closed
  // with code 1007.
  bad.Send("{\"id\":1,\"set\":\"CallID\",\"value\":\"\xc3\x28\"}");
  EXPECT_EQ(bad.WaitClosed(), 1007);
  ExpectUnharmed();
}

TEST_F(BridgeBadInput, AFloodIsServedInOrderWhileOthersAreServed) {
  CWsClient flood;
  ASSERT_TRUE(flood.OpenAndHello(bridge.Port()));
  // All 20000 calls are sent before any answer is read; the bystander must be served meanwhile,
  // and the answers must then come back with ids 1 to N in order.
  constexpr int N = 20000;
  for (int i = 1; i <= N; ++i) ASSERT_TRUE(flood.Send("{\"id\":" + std::to_string(i) + ",\"call\":\"GetVersion\"}"));
  ExpectUnharmed();
  for (int i = 1; i <= N; ++i) {
    auto r = flood.ReceiveJson();
    ASSERT_TRUE(r) << i;
    ASSERT_EQ((*r)["id"], i);
  }
}

TEST_F(BridgeBadInput, AClientThatNeverReadsHoldsNoOneElse) {
  CWsClient mute;
  ASSERT_TRUE(mute.OpenAndHello(bridge.Port()));
  // Answers pile up at the mute client until the bridge stops reading its
  // calls: its sends then block, while others go on.
  const std::string call = R"({"id":1,"set":"OcxVersion","value":")" + std::string(60000, 'v') + "\"}";
  // Each send waits at most 2000 ms; the loop ends at the first send that does not finish, showing
  // the bridge stopped reading this client.
  int sent = 0;
  while (sent < 1000 && mute.Send(call, false, 2000)) ++sent;
  EXPECT_LT(sent, 1000) << "the bridge read every call of a client that reads nothing";
  for (int i = 0; i < 20; ++i) ExpectUnharmed();
  // RssKiB is in KiB, so the bound is 256 MiB.
  EXPECT_LT(bridge.RssKiB(), 256 * 1024);
}

TEST_F(BridgeBadInput, HalfFinishedHandshakesAreDropped) {
  // One connection sends nothing; the other stops in the middle of a header line.
  const int silent = ConnectTcp(bridge.Port());
  const int half = ConnectTcp(bridge.Port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  const std::string part = "GET /v1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.Port()) + "\r\nUpgr";
  ASSERT_EQ(::send(half, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  ExpectUnharmed();
  for (int fd : {silent, half}) {
    // Closed by the bridge within its 5 s bound: the read sees the end.
    pollfd p{fd, POLLIN, 0};
    // 15 s leaves margin over the 5 s bound; recv then returns 0 for an orderly close or -1 for a
    // reset.
    ASSERT_EQ(::poll(&p, 1, 15000), 1);
    char buf[64];
    EXPECT_LE(::recv(fd, buf, sizeof(buf), 0), 0);
    ::close(fd);
  }
  ExpectUnharmed();
}

TEST_F(BridgeBadInput, AThousandConnectionsAndAThirtyThirdClient) {
  // Raises the soft limit on open files to 1200 where the hard limit allows, else the loop stops
  // at the limit; 900 connections are still required.
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 1200 && rl.rlim_max >= 1200) {
    rl.rlim_cur = 1200;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) {
    const int fd = ConnectTcp(bridge.Port());
    if (fd < 0) break;
    fds.push_back(fd);
  }
  EXPECT_GE(fds.size(), 900u);
  ExpectUnharmed();
  for (int fd : fds) ::close(fd);
  ExpectUnharmed();

  // 32 clients at once, the bystander among them; the 33rd gets 503.
  std::vector<std::unique_ptr<CWsClient>> clients;
  // 31 new clients plus the bystander make 32.
  for (int i = 1; i < 32; ++i) {
    auto c = std::make_unique<CWsClient>();
    int status = 0;
    // Connections of the thousand may still be closing on the bridge's side.
    ASSERT_TRUE(WaitUntil([&] { c = std::make_unique<CWsClient>(); return (status = c->Open(bridge.Port())) == 101; }, DEADLINE_MS)) << i << " " << status;
    clients.push_back(std::move(c));
  }
  CWsClient extra;
  EXPECT_EQ(extra.Open(bridge.Port()), 503);
  EXPECT_TRUE(bridge.WaitForErr("32 clients already"));
  // Dropping a client closes its socket in the destructor with no close frame; the next is closed
  // normally; either way a slot frees for a new client.
  clients.pop_back();
  clients.back()->Close();
  clients.pop_back();
  EXPECT_TRUE(WaitUntil([&] { return CWsClient().Open(bridge.Port()) == 101; }, DEADLINE_MS));
  ExpectUnharmed();
}

}  // namespace
}  // namespace tessor::bridge::test
