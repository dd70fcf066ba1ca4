/*
 * Tests CORVInterface on loopback through CLinkFixture. The tests cover the QuickConnect paths and
 * the exact log lines they write, the start-once rule of the receive thread, packets reaching the
 * owner in order, and the three ways the thread ends: a peer close, an oversized body, or a
 * cleared g_bRun. They also cover teardown while the thread is blocked in a host message or in a
 * message box. Logs are compared line for line, so changing any wording or order breaks these
 * tests. LastLogin and g_bRun are process-wide, and each test starts from the fixture's SetUp
 * values.
 */
#include "link/ORVInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/LastLogin.h"
#include "common/RunFlag.h"
#include "common/WindowMessages.h"
#include "link/Protocol.h"
#include "platform/MessageBox.h"
#include "tests/link/LinkFixture.h"
#include "tests/link/RecordingOwner.h"
#include "tests/support/LogDir.h"
#include "tests/support/TestPeer.h"
#include "tests/support/Wait.h"

namespace tessor {
namespace {

class LinkTest : public CLinkFixture {};

// When the socket is already connected, QuickConnect returns false, logs one line and sends
// nothing within 200 ms.
TEST_F(LinkTest, QuickConnectOnAConnectedLinkDoesNothing) {
  ASSERT_TRUE(m_link->m_socket.Connect("127.0.0.1", m_peer.Port()));
  EXPECT_FALSE(m_link->QuickConnect("127.0.0.1", m_peer.Port()));
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"QuickConnect - socket IsConnected false"}));
  EXPECT_FALSE(m_peer.WaitRawBytes(1, 200));
}

TEST_F(LinkTest, QuickConnectThatCannotConnect) {
  const uint16_t port = m_peer.Port();
  // The port is kept but no longer listened on, so the connect is refused.
  m_peer.StopListening();
  EXPECT_FALSE(m_link->QuickConnect("127.0.0.1", port));
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"QuickConnect - socket Connect fail"}));
}

TEST_F(LinkTest, QuickConnectWithoutAStoredLoginConnectsOnly) {
  // Each row leaves one stored text empty: QuickConnect then only connects, sends no login and
  // logs a "2 - " line with the password masked.
  struct SCase {
    const char *dn, *aid, *pwd, *tenant, *line;
  } const kCases[] = {
      {"", "A100", "pw", "T1", "2 - TENANT(T1), AID(A100), PWD(****), DN()"},
      {"2001", "", "pw", "T1", "2 - TENANT(T1), AID(), PWD(****), DN(2001)"},
      {"2001", "A100", "", "T1", "2 - TENANT(T1), AID(A100), PWD(****), DN(2001)"},
      {"2001", "A100", "pw", "", "2 - TENANT(), AID(A100), PWD(****), DN(2001)"},
  };
  // Each row opens a new connection, so conn counts accepts 1..4 and conn - 1 indexes the newest
  // one for WaitRawBytes.
  int conn = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    LastLogin().Store(c.dn, c.aid, c.pwd, c.tenant);
    auto link = CORVInterface::Create();
    link->SetOwner(&m_owner);
    EXPECT_TRUE(link->QuickConnect("127.0.0.1", m_peer.Port()));
    EXPECT_TRUE(link->m_socket.IsConnected());
    ASSERT_TRUE(m_peer.WaitAccepted(++conn, 5000));
    EXPECT_EQ(m_log.Messages().back(), c.line);
    EXPECT_FALSE(m_peer.WaitRawBytes(1, 100, conn - 1)) << "nothing is sent";
    link->m_socket.Close();
  }
  // One log line per row, four in all.
  EXPECT_EQ(m_log.Messages().size(), 4u);
}

TEST_F(LinkTest, QuickConnectLogsInAgainWithTheStoredTexts) {
  // A 40-character password checks how the login field is bounded.
  const std::string pwd40(40, 'q');
  LastLogin().Store("2001", "A100", pwd40.c_str(), "T1");
  EXPECT_TRUE(m_link->QuickConnect("localhost", m_peer.Port()));
  ASSERT_TRUE(m_peer.WaitPackets(1, 5000));
  const auto login = m_peer.Packets()[0];
  ASSERT_EQ(login.size(), SIZE_LOGIN);
  // The field at 104 holds 31 characters and then a terminator, since the string stops at the
  // first zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.data() + 104)), std::string(31, 'q'));
  // Only the packet is cut; the stored password keeps all 40 characters.
  EXPECT_EQ(LastLogin().Snapshot().strPWD, pwd40);
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"TENANT(T1), AID(A100), DN(2001) login packet send success",
                                                         "1- TENANT(T1), AID(A100), PWD(****), DN(2001)"}));
}

TEST_F(LinkTest, AReconnectionWhoseRunFlagWasClearedSendsNoLogin) {
  LastLogin().Store("2001", "A100", "1234", "T1");
  g_bRun = false;  // a forced log-out arrived while the connect was under way
  // The third argument marks a reconnection; with g_bRun false the socket is closed, the peer sees
  // the close and no packet arrives.
  EXPECT_FALSE(m_link->QuickConnect("127.0.0.1", m_peer.Port(), true));
  EXPECT_FALSE(m_link->m_socket.IsConnected());
  ASSERT_TRUE(m_peer.WaitPeerClosed(5000));
  EXPECT_TRUE(m_peer.Packets().empty());
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"QuickConnect - run flag cleared, no login"}));
}

// Stop fails before any Start; a second Start fails, and only the first Stop succeeds.
TEST_F(LinkTest, AThreadStartsOnceAndStopNeedsAStart) {
  EXPECT_FALSE(m_link->Stop());
  ASSERT_TRUE(ConnectAndStart());
  EXPECT_FALSE(m_link->Start());
  EXPECT_TRUE(m_link->Stop());
  EXPECT_FALSE(m_link->Stop());
}

TEST_F(LinkTest, PacketsReachTheDecoderInOrder) {
  ASSERT_TRUE(ConnectAndStart());
  std::vector<uint8_t> burst;
  for (int i = 0; i < 3; ++i) {
    // Byte 80 holds the call id text, which the owner records as "callid:<text>".
    auto p = CTestPeer::Packet(C_GET_RECORD_CALLID_RESPONSE, SIZE_GET_RECORD_CALLID_RESPONSE,
                               [i](uint8_t* b) { b[80] = static_cast<uint8_t>('a' + i); });
    burst.insert(burst.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(m_peer.Send(burst));
  // Three packets sent in one write must be split by the decoder and delivered in order.
  ASSERT_TRUE(WaitUntil([&] { return m_owner.Calls().size() == 3; }, 5000));
  EXPECT_EQ(m_owner.Calls(), (std::vector<std::string>{"callid:a", "callid:b", "callid:c"}));
}

TEST_F(LinkTest, APeerClosingIsALostLinkWithItsAddress) {
  ASSERT_TRUE(ConnectAndStart());
  m_peer.Close();
  // Up to 8000 ms is allowed for the peer close to surface; the owner then gets the address, and
  // m_pLost names this link.
  ASSERT_TRUE(WaitUntil([&] { return !m_owner.Calls().empty(); }, 8000));
  EXPECT_EQ(m_owner.Calls(), (std::vector<std::string>{"lost:127.0.0.1"}));
  EXPECT_EQ(m_owner.m_pLost, m_link.get());
  ASSERT_TRUE(m_link->WaitForExit(5000));
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"1 - nreceived <= 0"}));
  EXPECT_FALSE(m_link->m_socket.IsConnected());
}

TEST_F(LinkTest, AnOversizedBodyEndsTheLinkAndClosesItsSocket) {
  ASSERT_TRUE(ConnectAndStart());
  // A bare header whose declared length the link rejects, with no body following.
  ASSERT_TRUE(m_peer.Send(CTestPeer::RawHeader(C_LOGIN_RESULT, 16, 4097)));
  ASSERT_TRUE(m_link->WaitForExit(8000));
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"size > MAX_PACKET_LENGTH"}));
  EXPECT_TRUE(m_owner.Has("lost:127.0.0.1"));
  // The link closes its own socket even while the fixture still holds the link.
  EXPECT_FALSE(m_link->m_socket.IsConnected()) << "closed although the owner still holds the link";
  EXPECT_TRUE(m_peer.WaitPeerClosed(5000));
}

TEST_F(LinkTest, ClearingTheRunFlagEndsQuietly) {
  ASSERT_TRUE(ConnectAndStart());
  // A logout result makes the owner record "disconnected:1", which proves the loop is running
  // before the flag is cleared.
  ASSERT_TRUE(m_peer.Send(CTestPeer::Packet(C_LOGOUT_RESULT, SIZE_LOGOUT_RESULT)));
  ASSERT_TRUE(WaitUntil([&] { return !m_owner.Calls().empty(); }, 5000));  // the loop runs
  g_bRun = false;
  m_peer.Close();
  ASSERT_TRUE(m_link->WaitForExit(8000));
  // Seen at the loop's test, or as a failure of the read in progress,
  // which is logged before the quiet end. The owner is never told.
  const auto lines = m_log.Messages();
  // Both accepted logs end with the quiet stop line; no "lost:" call may follow.
  const bool quiet = lines == std::vector<std::string>{"ReceiveProcess stopped"};
  const bool failedThenQuiet = lines == std::vector<std::string>{"1 - nreceived <= 0", "ReceiveProcess stopped"};
  EXPECT_TRUE(quiet || failedThenQuiet);
  EXPECT_EQ(m_owner.Calls(), (std::vector<std::string>{"disconnected:1"}));
  EXPECT_FALSE(m_link->m_socket.IsConnected());
}

TEST_F(LinkTest, AThreadStartedWithoutTheRunFlagStopsAtOnce) {
  // A thread started with g_bRun false stops at once and closes the socket.
  g_bRun = false;
  ASSERT_TRUE(ConnectAndStart());
  ASSERT_TRUE(m_link->WaitForExit(2000));
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"ReceiveProcess stopped"}));
  EXPECT_FALSE(m_link->m_socket.IsConnected());
}

// An owner whose notification waits on a host thread that does not pump.
class CBlockingOwner : public CRecordingOwner {
 public:
  // SendMessage to a window nobody pumps blocks the receive thread here; m_bEntered lets the test
  // know it is blocked.
  void NotifyDisconnected(uint16_t nReason) override {
    m_bEntered = true;
    platform::SendMessage(m_hCtrl, WM_DISCONNECTED, 0, nReason);
  }
  std::atomic<bool> m_bEntered{false};
};

TEST_F(LinkTest, TearDownReleasesAThreadWaitingOnTheHostThread) {
  platform::CWindow host;  // never pumped while the link waits on it
  ASSERT_TRUE(host.CreateWindowOn(nullptr));
  CBlockingOwner owner;
  owner.m_hCtrl = host.GetSafeHwnd();
  m_link->SetOwner(&owner);
  ASSERT_TRUE(ConnectAndStart());
  ASSERT_TRUE(m_peer.Send(CTestPeer::Packet(C_LOGOUT_RESULT, SIZE_LOGOUT_RESULT)));
  ASSERT_TRUE(WaitUntil([&] { return owner.m_bEntered.load(); }, 5000));
  const uint64_t start = platform::MonotonicMs();
  // The same order as the fixture's TearDown; the thread must leave within 500 ms although its
  // SendMessage is never answered.
  m_link->BeginTearDown();
  m_link->m_socket.Close();
  m_link->DetachOwner();
  EXPECT_TRUE(m_link->WaitForExit(500));
  EXPECT_LT(platform::MonotonicMs() - start, 1000u);
  // The stop line must be the last line logged.
  EXPECT_EQ(m_log.Find("ReceiveProcess stopped"), static_cast<int>(m_log.Messages().size()) - 1);
  host.DestroyWindow();
}

TEST_F(LinkTest, TearDownDoesNotWaitForAnOpenBoxAndTheLinkOutlivesItsOwnerSafely) {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false, closeIt = false;
  // The presenter blocks in the box until closeIt is set, holding the receive thread inside it.
  platform::SetMessageBoxPresenter([&](platform::HWND, const std::string&, const std::string&, unsigned) {
    std::unique_lock<std::mutex> g(lock);
    open = true;
    cv.notify_all();
    cv.wait(g, [&] { return closeIt; });
    return platform::IDOK;
  });
  {
    auto owner = std::make_unique<CRecordingOwner>();
    m_link->SetOwner(owner.get());
    ASSERT_TRUE(ConnectAndStart());
    // A login result with 1 at byte 16 makes the link open a box.
    ASSERT_TRUE(m_peer.Send(CTestPeer::Packet(C_LOGIN_RESULT, SIZE_LOGIN_RESULT, [](uint8_t* p) { p[16] = 1; })));
    {
      std::unique_lock<std::mutex> g(lock);
      ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return open; }));
    }
    const uint64_t start = platform::MonotonicMs();
    m_link->BeginTearDown();
    m_link->m_socket.Close();
    m_link->DetachOwner();
    // Teardown returns without waiting for the box to close.
    EXPECT_FALSE(m_link->WaitForExit(100));  // still in the box
    EXPECT_LT(platform::MonotonicMs() - start, 1000u);
    // The owner is destroyed when this block ends, while the thread is still in the box.
    m_link.reset();  // the thread keeps the link alive
  }                  // and the owner is gone
  {
    std::lock_guard<std::mutex> g(lock);
    closeIt = true;
  }
  cv.notify_all();
  // Once the box closes, the thread must end and be joined.
  EXPECT_TRUE(WaitUntil([] { return LiveLinkThreads() == 0; }, 5000));
  EXPECT_EQ(JoinAllLinkThreads(1000), 0);
}

TEST_F(LinkTest, AThreadThatCannotBeCreatedLeavesTheLinkConnectedWithoutOne) {
  // An ended thread waits in the registry to be joined by the next start.
  {
    // The first link's thread ends through a peer close, so an ended thread is left for the next
    // start to join.
    auto ended = CORVInterface::Create();
    ended->SetOwner(&m_owner);
    ASSERT_TRUE(ended->m_socket.Connect("127.0.0.1", m_peer.Port()));
    ASSERT_TRUE(m_peer.WaitAccepted(1, 5000));
    ASSERT_TRUE(ended->Start());
    m_peer.Close(0);
    ASSERT_TRUE(ended->WaitForExit(8000));
    ASSERT_TRUE(WaitUntil([] { return LiveLinkThreads() == 0; }, 5000));
  }
  ASSERT_TRUE(m_link->m_socket.Connect("127.0.0.1", m_peer.Port()));
  // Thread creation fails on the next start only; resetting to 0 keeps later tests unaffected.
  FailThreadStartsForTest(1);
  EXPECT_FALSE(m_link->Start());
  FailThreadStartsForTest(0);
  EXPECT_TRUE(m_link->m_socket.IsConnected());
  EXPECT_FALSE(m_link->IsRunning());
  EXPECT_EQ(LiveLinkThreads(), 0);
  // The failed start counts as the one start, so another Start still fails.
  EXPECT_FALSE(m_link->Start()) << "a thread is started at most once";
}

}  // namespace
}  // namespace tessor
