// The link-state query and handler of the C API: each slot's state as a
// link comes up, is lost, is reconnected and is let go, reported on the
// host thread between handlers, once per change.
#include "tessor/tessor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/module/CApiTestUtil.h"
#include "tests/module/ModuleTestSupport.h"

namespace tessor::moduletest {
namespace {

// One recorded handler call. bInsideEvent copies m_bInEvent at the moment of the call, so a notice
// delivered from inside EventSink's nested loop would show up as true.
struct SSeen {
  tessor_link_slot slot;
  tessor_link_state_kind state;
  std::string server;
  int port;
  bool bInsideEvent;
};

class LinkStateTest : public ::testing::Test {
 protected:
  // The control is created, activated and given both the event sink and the link-state handler,
  // with this fixture as user data, before the peer listens. The events cookie is not kept.
  void SetUp() override {
    FreshLogDir();
    ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &m_p), TESSOR_OK);
    ASSERT_EQ(tessor_activate(m_p), TESSOR_OK);
    int cookie = 0;
    ASSERT_EQ(tessor_connect_events(m_p, &EventSink, this, &cookie), TESSOR_OK);
    ASSERT_EQ(tessor_set_link_state_handler(m_p, &Handler, this), TESSOR_OK);
    ASSERT_TRUE(m_peer.Listen());
  }
  // m_p is null when a test has already destroyed the control itself, so destroy is skipped here.
  // The peer stops after the control is gone.
  void TearDown() override {
    if (m_p != nullptr) {
      EXPECT_EQ(tessor_destroy(m_p), TESSOR_OK);
    }
    m_peer.Stop();
  }

  // m_onChange runs after the record is stored, so a test can act from inside the handler, for
  // example by destroying the control.
  static void Handler(void* user, tessor_link_slot slot, const tessor_link_state* s) {
    auto* self = static_cast<LinkStateTest*>(user);
    self->m_seen.push_back({slot, s->state, s->server, s->port, self->m_bInEvent});
    if (self->m_onChange) self->m_onChange();
  }
  // Events run a nested loop: a link-state notice must still wait for them.
  static void EventSink(void* user, int, const char* name, const tessor_value* args, size_t n) {
    // Records Disconnected's single integer argument, then keeps the loop running for 30 ms with
    // m_bInEvent set. A pending link-state notice delivered here would be marked as inside an
    // event.
    auto* self = static_cast<LinkStateTest*>(user);
    if (std::string(name) == "Disconnected" && n == 1) self->m_disconnects.push_back(args[0].i);
    self->m_bInEvent = true;
    tessor_loop_run_for(30);
    self->m_bInEvent = false;
  }

  // The struct is zero-initialised, and EXPECT rather than ASSERT lets the test go on after a
  // failed query.
  tessor_link_state Query(tessor_link_slot slot) {
    tessor_link_state s{};
    EXPECT_EQ(tessor_get_link_state(m_p, slot, &s), TESSOR_OK);
    return s;
  }
  // Runs the loop until at least n handler calls have been recorded. It returns false after
  // WAIT_MS, so callers ASSERT on it.
  bool WaitSeen(size_t n) {
    return RunUntil([&] { return m_seen.size() >= n; }, WAIT_MS);
  }

  tessor_control* m_p = nullptr;
  CTestPeer m_peer;
  std::vector<SSeen> m_seen;
  std::vector<int> m_disconnects;
  bool m_bInEvent = false;
  std::function<void()> m_onChange;
};

// 5 is one past the last named state and must map to "?".
TEST(LinkStateNames, EveryStateHasItsName) {
  const std::pair<tessor_link_state_kind, const char*> names[] = {
      {TESSOR_LINK_NONE, "none"},     {TESSOR_LINK_CONNECTED, "connected"},     {TESSOR_LINK_RECEIVING, "receiving"},
      {TESSOR_LINK_LOST, "lost"},     {TESSOR_LINK_UNCONNECTED, "unconnected"}, {static_cast<tessor_link_state_kind>(5), "?"}};
  for (const auto& [state, name] : names) EXPECT_STREQ(tessor_link_state_name(state), name);
}

TEST_F(LinkStateTest, ArgumentsAndThreadAreChecked) {
  tessor_link_state s{};
  EXPECT_EQ(tessor_get_link_state(nullptr, TESSOR_LINK_MAIN, &s), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(tessor_get_link_state(m_p, TESSOR_LINK_MAIN, nullptr), TESSOR_E_INVALID_ARG);
  // Slot 2 lies outside MAIN and SUB and is rejected.
  EXPECT_EQ(tessor_get_link_state(m_p, static_cast<tessor_link_slot>(2), &s), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(tessor_set_link_state_handler(nullptr, &Handler, this), TESSOR_E_INVALID_ARG);
  // Both calls come from a thread other than the one that created the control. The join keeps the
  // query below on the host thread.
  std::thread([&] {
    tessor_link_state t{};
    EXPECT_EQ(tessor_get_link_state(m_p, TESSOR_LINK_MAIN, &t), TESSOR_E_WRONG_THREAD);
    EXPECT_EQ(tessor_set_link_state_handler(m_p, nullptr, nullptr), TESSOR_E_WRONG_THREAD);
  }).join();
  // A slot that was never connected reads as NONE with an empty server and port 0.
  s = Query(TESSOR_LINK_SUB);
  EXPECT_EQ(s.state, TESSOR_LINK_NONE);
  EXPECT_STREQ(s.server, "");
  EXPECT_EQ(s.port, 0);
}

// Up, lost (the Disconnected(2) event first, then the state), reconnected
// by the 5 s timer, let go: one call per change, none inside an event.
TEST_F(LinkStateTest, MainLinkThroughLossAndReconnection) {
  tessor_value r{};
  const tessor_value args[] = {Text("127.0.0.1"), PortArg(m_peer.Port())};
  // r.i is 1 when the connect succeeds. The handler has not run yet, but the query already reports
  // RECEIVING.
  ASSERT_EQ(tessor_invoke(m_p, "ConnectToORV", args, 2, &r), TESSOR_OK);
  ASSERT_EQ(r.i, 1);
  EXPECT_TRUE(m_seen.empty()) << "not inside the method call";
  EXPECT_EQ(Query(TESSOR_LINK_MAIN).state, TESSOR_LINK_RECEIVING) << "the query answers at once";
  ASSERT_TRUE(WaitSeen(1));
  EXPECT_EQ(m_seen[0].slot, TESSOR_LINK_MAIN);
  EXPECT_EQ(m_seen[0].state, TESSOR_LINK_RECEIVING);
  EXPECT_EQ(m_seen[0].server, "127.0.0.1");
  EXPECT_EQ(m_seen[0].port, m_peer.Port());

  ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  // Closing the first accepted connection loses the link. By the time LOST is recorded, the
  // Disconnected(2) event has already arrived.
  m_peer.Close(0);
  ASSERT_TRUE(WaitSeen(2));
  EXPECT_EQ(m_seen[1].state, TESSOR_LINK_LOST);
  EXPECT_EQ(m_seen[1].port, m_peer.Port());
  ASSERT_EQ(m_disconnects, std::vector<int>{2});
  EXPECT_EQ(Query(TESSOR_LINK_MAIN).state, TESSOR_LINK_LOST);

  // WAIT_MS must exceed the 5 s reconnection delay for this wait to succeed.
  ASSERT_TRUE(WaitSeen(3));  // the reconnection timer, 5 s
  EXPECT_EQ(m_seen[2].state, TESSOR_LINK_RECEIVING);
  ASSERT_EQ(tessor_invoke(m_p, "DisconnectFromORV", nullptr, 0, &r), TESSOR_OK);
  ASSERT_TRUE(WaitSeen(4));
  EXPECT_EQ(m_seen[3].state, TESSOR_LINK_NONE);
  EXPECT_STREQ(Query(TESSOR_LINK_MAIN).server, "");
  // An extra 50 ms of loop shows that no duplicate notices follow.
  tessor_loop_run_for(50);
  EXPECT_EQ(m_seen.size(), 4u) << "once per change";
  for (const SSeen& s : m_seen) {
    EXPECT_EQ(s.slot, TESSOR_LINK_MAIN);
    EXPECT_FALSE(s.bInsideEvent);
  }
}

// A sub connection that fails stays in its slot and nothing reconnects it.
TEST_F(LinkStateTest, FailedConnectionLeavesAnUnconnectedSlot) {
  // Once the peer stops, its port refuses connections. ConnectToORV2 then returns 0, the sub slot
  // reports UNCONNECTED with the server text kept, and the main slot stays NONE.
  const uint16_t port = m_peer.Port();
  m_peer.Stop();  // the port now refuses
  tessor_value r{};
  const tessor_value args[] = {Text("127.0.0.1"), PortArg(port)};
  ASSERT_EQ(tessor_invoke(m_p, "ConnectToORV2", args, 2, &r), TESSOR_OK);
  ASSERT_EQ(r.i, 0);
  ASSERT_TRUE(WaitSeen(1));
  EXPECT_EQ(m_seen[0].slot, TESSOR_LINK_SUB);
  EXPECT_EQ(m_seen[0].state, TESSOR_LINK_UNCONNECTED);
  EXPECT_EQ(m_seen[0].server, "127.0.0.1");
  EXPECT_EQ(Query(TESSOR_LINK_MAIN).state, TESSOR_LINK_NONE);
}

// Worked numbers: 1 + 84 × 3 = 253 bytes. The 85th character would take bytes 254–256, past 255,
// so the text is cut back to 253. The query runs right after the invoke, without waiting for the
// port 1 connect.
TEST_F(LinkStateTest, LongServerTextIsCutAtACharacterBoundary) {
  // Three-byte characters after a one-byte start: the cut at 255 bytes
  // falls inside a character and backs off to its start.
  std::string server = "x";
  while (server.size() < 300) server += "가";
  const tessor_value args[] = {Text(server.c_str()), I2(1)};
  tessor_value r{};
  ASSERT_EQ(tessor_invoke(m_p, "ConnectToORV2", args, 2, &r), TESSOR_OK);
  const tessor_link_state s = Query(TESSOR_LINK_SUB);
  const std::string got = s.server;
  EXPECT_LE(got.size(), 255u);
  EXPECT_EQ(got.size(), 253u) << "whole characters only";
  EXPECT_EQ(got, server.substr(0, got.size()));
}

TEST_F(LinkStateTest, HandlerMayDestroyTheControlAndMayBeRemoved) {
  tessor_value r{};
  const tessor_value args[] = {Text("127.0.0.1"), PortArg(m_peer.Port())};
  // With the handler removed, the connect's notice reaches no one within 50 ms.
  ASSERT_EQ(tessor_set_link_state_handler(m_p, nullptr, nullptr), TESSOR_OK);
  ASSERT_EQ(tessor_invoke(m_p, "ConnectToORV", args, 2, &r), TESSOR_OK);
  tessor_loop_run_for(50);
  EXPECT_TRUE(m_seen.empty()) << "removed";

  ASSERT_EQ(tessor_set_link_state_handler(m_p, &Handler, this), TESSOR_OK);
  // p keeps the pointer because the handler destroys the control. m_p is cleared afterwards so
  // TearDown skips it, and a second destroy of p is expected to return TESSOR_E_INVALID_ARG.
  tessor_control* p = m_p;
  m_onChange = [&] { EXPECT_EQ(tessor_destroy(p), TESSOR_OK); };
  ASSERT_EQ(tessor_invoke(m_p, "DisconnectFromORV", nullptr, 0, &r), TESSOR_OK);
  ASSERT_TRUE(WaitSeen(1));
  m_p = nullptr;
  EXPECT_EQ(m_seen[0].state, TESSOR_LINK_NONE);
  tessor_loop_run_for(50);
  EXPECT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(tessor_destroy(p), TESSOR_E_INVALID_ARG);
}

}  // namespace
}  // namespace tessor::moduletest
