// The login-result notification of the C API and of the C++ layer: every
// C_LOGIN_RESULT with its slot and code, on the host thread between
// handlers, a refusal while its box is still open, an acceptance after
// LoginSuccess.
#include "tessor/tessor.h"
#include "tessor/tessor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/CApiTestUtil.h"
#include "tests/module/ModuleTestSupport.h"

namespace tessor::moduletest {
namespace {

struct SResult {
  tessor_link_slot slot;
  int result;
  int nLoginSuccessBefore;  // LoginSuccess events seen when it arrived
  bool bInsideEvent;
  bool bBoxOpen;  // a box was being shown on a receive thread
};

// Boxes are shown on the receive thread; the presenter holds each until
// the test lets it go, so a result can be checked against an open box.
std::atomic<int> g_nBoxesOpen{0};
std::atomic<bool> g_bHoldBoxes{false};
int HoldingPresenter(void*, const char*, const char*, unsigned) {
  ++g_nBoxesOpen;
  while (g_bHoldBoxes.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  --g_nBoxesOpen;
  return 1;
}

class LoginResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshLogDir();
    tessor_set_msgbox_presenter(&HoldingPresenter, nullptr);
    ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &m_p), TESSOR_OK);
    ASSERT_EQ(tessor_activate(m_p), TESSOR_OK);
    int cookie = 0;
    ASSERT_EQ(tessor_connect_events(m_p, &EventSink, this, &cookie), TESSOR_OK);
    ASSERT_EQ(tessor_set_login_result_handler(m_p, &Handler, this), TESSOR_OK);
    ASSERT_TRUE(m_peer.Listen());
  }
  void TearDown() override {
    g_bHoldBoxes = false;
    if (m_p != nullptr) {
      EXPECT_EQ(tessor_destroy(m_p), TESSOR_OK);
    }
    m_peer.Stop();
    tessor_set_msgbox_presenter(nullptr, nullptr);
  }

  static void Handler(void* user, tessor_link_slot slot, int result) {
    auto* self = static_cast<LoginResultTest*>(user);
    self->m_seen.push_back({slot, result, self->m_nLoginSuccess, self->m_bInEvent, g_nBoxesOpen.load() > 0});
    if (self->m_onResult) self->m_onResult();
  }
  // Events run a nested loop: the notice must still wait for them.
  static void EventSink(void* user, int, const char* name, const tessor_value*, size_t) {
    auto* self = static_cast<LoginResultTest*>(user);
    if (std::string(name) == "LoginSuccess") ++self->m_nLoginSuccess;
    self->m_bInEvent = true;
    tessor_loop_run_for(30);
    self->m_bInEvent = false;
  }

  void Connect(const char* method) {
    tessor_value r{};
    const tessor_value args[] = {Text("127.0.0.1"), PortArg(m_peer.Port())};
    ASSERT_EQ(tessor_invoke(m_p, method, args, 2, &r), TESSOR_OK);
    ASSERT_EQ(r.i, 1);
  }
  bool WaitSeen(size_t n) {
    return RunUntil([&] { return m_seen.size() >= n; }, WAIT_MS);
  }

  tessor_control* m_p = nullptr;
  CTestPeer m_peer;
  std::vector<SResult> m_seen;
  int m_nLoginSuccess = 0;
  bool m_bInEvent = false;
  std::function<void()> m_onResult;
};

TEST_F(LoginResultTest, ArgumentsAndThreadAreChecked) {
  EXPECT_EQ(tessor_set_login_result_handler(nullptr, &Handler, this), TESSOR_E_INVALID_ARG);
  tessor_status other = TESSOR_OK;
  std::thread t([&] { other = tessor_set_login_result_handler(m_p, &Handler, this); });
  t.join();
  EXPECT_EQ(other, TESSOR_E_WRONG_THREAD);
}

// Every code the server may send, refusals, acceptance and the codes the
// control otherwise ignores, reaches the host once, in order, from the main
// slot, never inside an event.
TEST_F(LoginResultTest, EveryCodeOnTheMainLinkInOrder) {
  Connect("ConnectToORV");
  ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  const int codes[] = {TESSOR_LOGIN_UNKNOWN_AGENT, TESSOR_LOGIN_WRONG_PASSWORD,  TESSOR_LOGIN_ALREADY_LOGGED_IN,
                       TESSOR_LOGIN_ACCEPTED,      TESSOR_LOGIN_FAILED,          TESSOR_LOGIN_TOO_MANY,
                       TESSOR_LOGIN_WRONG_TENANT,  TESSOR_LOGIN_NOT_RECORDABLE,  8,
                       65535};
  for (const int code : codes) ASSERT_TRUE(m_peer.Send(LoginResultPacket(static_cast<uint16_t>(code), 2)));
  ASSERT_TRUE(WaitSeen(std::size(codes)));
  tessor_loop_run_for(50);
  ASSERT_EQ(m_seen.size(), std::size(codes)) << "once per result";
  for (size_t i = 0; i < std::size(codes); ++i) {
    SCOPED_TRACE("result " + std::to_string(codes[i]));
    EXPECT_EQ(m_seen[i].slot, TESSOR_LINK_MAIN);
    EXPECT_EQ(m_seen[i].result, codes[i]);
    EXPECT_FALSE(m_seen[i].bInsideEvent);
  }
  EXPECT_EQ(m_seen[3].nLoginSuccessBefore, 1) << "the acceptance comes after LoginSuccess";
}

// A refusal reaches the host while its box still holds the receive thread:
// a host need not wait for the agent to close it.
TEST_F(LoginResultTest, RefusalArrivesWhileItsBoxIsOpen) {
  Connect("ConnectToORV");
  ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  g_bHoldBoxes = true;
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(TESSOR_LOGIN_WRONG_PASSWORD, 0)));
  ASSERT_TRUE(WaitSeen(1));
  EXPECT_EQ(m_seen[0].result, TESSOR_LOGIN_WRONG_PASSWORD);
  EXPECT_TRUE(RunUntil([] { return g_nBoxesOpen.load() == 1; }, WAIT_MS));
  g_bHoldBoxes = false;
}

TEST_F(LoginResultTest, TheSubLinkReportsItsOwnSlot) {
  Connect("ConnectToORV2");
  ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(TESSOR_LOGIN_ACCEPTED, 1)));
  ASSERT_TRUE(WaitSeen(1));
  EXPECT_EQ(m_seen[0].slot, TESSOR_LINK_SUB);
  EXPECT_EQ(m_seen[0].result, TESSOR_LOGIN_ACCEPTED);
}

TEST_F(LoginResultTest, HandlerMayBeRemovedAndMayDestroyTheControl) {
  Connect("ConnectToORV");
  ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  ASSERT_EQ(tessor_set_login_result_handler(m_p, nullptr, nullptr), TESSOR_OK);
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(TESSOR_LOGIN_ACCEPTED, 1)));
  ASSERT_TRUE(RunUntil([&] { return m_nLoginSuccess == 1; }, WAIT_MS));
  tessor_loop_run_for(50);
  EXPECT_TRUE(m_seen.empty()) << "removed";

  ASSERT_EQ(tessor_set_login_result_handler(m_p, &Handler, this), TESSOR_OK);
  tessor_control* p = m_p;
  m_onResult = [&] { EXPECT_EQ(tessor_destroy(p), TESSOR_OK); };
  // Two results: the second must not reach a destroyed control's handler.
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(TESSOR_LOGIN_FAILED, 0)));
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(TESSOR_LOGIN_FAILED, 0)));
  ASSERT_TRUE(WaitSeen(1));
  m_p = nullptr;
  tessor_loop_run_for(100);
  EXPECT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(tessor_destroy(p), TESSOR_E_INVALID_ARG);
}

TEST(LoginResultCpp, HandlerGetsSlotAndCode) {
  FreshLogDir();
  auto ctl = api::Control::Create();
  ASSERT_TRUE(ctl.has_value());
  ASSERT_EQ(ctl->Activate(), TESSOR_OK);
  std::vector<std::pair<tessor_link_slot, int>> seen;
  ASSERT_EQ(ctl->OnLoginResult([&](tessor_link_slot slot, int result) { seen.emplace_back(slot, result); }),
            TESSOR_OK);
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  ASSERT_EQ(ctl->Call("ConnectToORV", {api::Value::Text("127.0.0.1"), api::Value::I2(static_cast<int16_t>(peer.Port()))}),
            api::Value::I2(1));
  ASSERT_TRUE(peer.WaitAccepted(1, WAIT_MS));
  ASSERT_TRUE(peer.Send(LoginResultPacket(TESSOR_LOGIN_WRONG_TENANT, 0)));
  ASSERT_TRUE(api::Loop::RunUntil([&] { return !seen.empty(); }, WAIT_MS));
  EXPECT_EQ(seen[0], std::make_pair(TESSOR_LINK_MAIN, int{TESSOR_LOGIN_WRONG_TENANT}));

  // An exception thrown by the handler comes out of the loop call.
  ASSERT_EQ(ctl->OnLoginResult([](tessor_link_slot, int) { throw std::runtime_error("from the handler"); }), TESSOR_OK);
  ASSERT_TRUE(peer.Send(LoginResultPacket(TESSOR_LOGIN_ACCEPTED, 1)));
  EXPECT_THROW(api::Loop::RunUntil([] { return false; }, WAIT_MS), std::runtime_error);
  ASSERT_EQ(ctl->OnLoginResult({}), TESSOR_OK);
  EXPECT_EQ(ctl->Invoke("DisconnectFromORV"), TESSOR_OK);
  peer.Stop();
}

}  // namespace
}  // namespace tessor::moduletest
