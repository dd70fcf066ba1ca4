/*
 * Tests CClientSocket against CTestPeer servers on loopback. The tests cover connect timing
 * against a peer that never completes the handshake, which host texts connect, port truncation to
 * 16 bits, and the return codes of waits and reads: 0 for readable, -1 for a timeout or a peer
 * close, -2 with no socket. They also cover a close from another thread waking a wait, sends
 * bounded against a peer that never reads, and sends after a reset. Each test owns its peers and
 * sockets, so no state is shared between tests.
 */
#include "link/ClientSocket.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "link/Framing.h"
#include "link/Protocol.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tests/support/TestPeer.h"

namespace tessor {
namespace {

using platform::MonotonicMs;

// The black-hole peer never completes the handshake, so Connect spends its whole wait; the window
// of 900 to 3000 ms brackets that wait, and the handle back at -1 shows a failed attempt keeps no
// socket.
TEST(ClientSocket, ConnectToADeadAddressGivesUpAfterTheWaitAndDropsTheSocket) {
  CTestPeer hole;
  ASSERT_TRUE(hole.ListenBlackHole());
  CClientSocket s;
  const uint64_t start = MonotonicMs();
  EXPECT_FALSE(s.Connect("127.0.0.1", hole.Port()));
  const uint64_t took = MonotonicMs() - start;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 3000u);
  EXPECT_EQ(s.HandleForTest(), -1);
  EXPECT_FALSE(s.IsConnected());
  // The next attempt makes a new socket.
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  // Reusing the same object after a failed Connect must give a real descriptor again, so the
  // failure leaves nothing that blocks the next attempt.
  EXPECT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  EXPECT_NE(s.HandleForTest(), -1);
}

TEST(ClientSocket, HostTexts) {
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  struct SCase {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},
      {"localhost", true},                    // a name: resolved
      {"no-such-host.invalid", false},        // no address: no connect
      {"1nvalid.example", false},             // begins with a digit: read as an address, fails
      {"", false},
  };
  // Each row uses a fresh socket so that one row's outcome cannot carry into the next;
  // SCOPED_TRACE names the failing host.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    CClientSocket s;
    EXPECT_EQ(s.Connect(c.host, peer.Port()), c.ok);
  }
  CClientSocket s;
  // A null host fails the same way as the empty text, without reaching the peer.
  EXPECT_FALSE(s.Connect(nullptr, peer.Port()));
  // A text that cannot be read as an address parses to 0xFFFFFFFF, which is why the digit-led name
  // in the table fails instead of being resolved by name.
  EXPECT_EQ(platform::ParseIPv4("1nvalid.example"), 0xFFFFFFFFu);
}

TEST(ClientSocket, OnlyTheLow16BitsOfThePortCount) {
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  CClientSocket s;
  // Only the low 16 bits are used, e.g. a listener on 40000 is reached through 40000 + 65536 =
  // 105536.
  EXPECT_TRUE(s.Connect("127.0.0.1", peer.Port() + 65536));
  ASSERT_TRUE(peer.WaitAccepted(1, 5000));
  CTestPeer high;
  // 65535 may be taken by another process, so the test skips instead of failing.
  if (!high.Listen(65535)) GTEST_SKIP() << "port 65535 is in use here";
  CClientSocket t;
  EXPECT_TRUE(t.Connect("127.0.0.1", -1));  // an I2 of -1 is port 65535
}

TEST(ClientSocket, WaitsAndReadsAnswerTheirCodes) {
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  CClientSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.WaitAccepted(1, 5000));
  char buf[16];
  // Receive answers -1 after waiting 100 ms with no data, and the socket still counts as
  // connected.
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), -1);  // nothing within 100 ms
  EXPECT_TRUE(s.IsConnected());
  ASSERT_TRUE(peer.Send({1, 2, 3}));
  EXPECT_EQ(s.WaitReadable(5000), 0);
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), 3);
  peer.Close();
  // After the peer closes, the socket reports readable and the read then returns -1.
  EXPECT_EQ(s.WaitReadable(5000), 0);
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), -1);  // closed by the peer
  // A null buffer returns 0.
  EXPECT_EQ(s.Receive(nullptr, 4), 0);
  s.Close();
  // A second Close must do nothing.
  s.Close();  // exactly once, then nothing
  const uint64_t start = MonotonicMs();
  // Both waits return -2 at once without a socket; the 100 ms bound proves they do not sit out
  // their 5000 ms.
  EXPECT_EQ(s.WaitReadable(5000), -2);  // at once without a socket
  EXPECT_EQ(s.WaitWritable(5000), -2);
  EXPECT_LT(MonotonicMs() - start, 100u);
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), 0);
  EXPECT_FALSE(s.Send("x", 1));
}

TEST(ClientSocket, CloseFromAnotherThreadWakesAWaitAndFailsIt) {
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  CClientSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  int rc = 0;
  uint64_t took = 0;
  std::thread waiter([&] {
    const uint64_t start = MonotonicMs();
    rc = s.WaitReadable(5000);
    took = MonotonicMs() - start;
  });
  // The close must wake the wait whether it lands before or after the wait begins, so this sleep
  // only makes the usual ordering likely.
  platform::SleepMs(50);  // let the wait begin; the close must wake it either way
  s.Close();
  waiter.join();
  // -2, well under the 5000 ms wait, shows the close ended the wait instead of its timeout.
  EXPECT_EQ(rc, -2);
  EXPECT_LT(took, 2000u);
}

TEST(ClientSocket, APeerThatNeverReadsCostsEverySendAtMostItsBound) {
  CTestPeer peer;
  peer.SetSmallReceiveBuffer(true);
  ASSERT_TRUE(peer.Listen());
  CClientSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.WaitAccepted(1, 5000));
  peer.StopReading();
  // A small peer receive buffer, a 4096-byte send buffer and a peer that stops reading make the
  // buffers fill after a few 3176-byte packets.
  platform::SocketSetSendBuffer(s.HandleForTest(), 4096);
  std::vector<uint8_t> packet(3176, 0x42);
  int failed = 0;
  // The loop stops at the first failed send; 20000 iterations only cap the loop if sends never
  // fail.
  for (int i = 0; i < 20000 && failed == 0; ++i) {
    const uint64_t start = MonotonicMs();
    if (!s.Send(packet.data(), packet.size())) ++failed;
    EXPECT_LT(MonotonicMs() - start, 400u);  // 100 ms bound, with room for a loaded machine
  }
  EXPECT_GT(failed, 0);  // the buffers filled and sends were counted as not sent
}

TEST(ClientSocket, APeerResetDuringSendsDoesNotKillTheProcess) {
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  CClientSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.WaitAccepted(1, 5000));
  // The first sends after the reset can still be accepted locally, so fifty are made and at least
  // one must fail; the process must survive them.
  peer.Reset();
  std::vector<uint8_t> packet(255, 1);
  bool anyFailed = false;
  for (int i = 0; i < 50; ++i) anyFailed |= !s.Send(packet.data(), packet.size());
  EXPECT_TRUE(anyFailed);  // EPIPE/ECONNRESET, never SIGPIPE
}

}  // namespace
}  // namespace tessor
