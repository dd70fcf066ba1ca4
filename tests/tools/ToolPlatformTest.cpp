// The tools' platform pieces, on every platform: the readiness set with more
// sockets than a default select() takes, its wake-up, accepting without
// blocking and the two ways a server ends a link, and the main thread's wait.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include "platform/Listener.h"
#include "platform/MainWait.h"
#include "platform/Poller.h"
#include "platform/Socket.h"
#include "tests/support/Portability.h"

namespace tessor::platform {
namespace {

constexpr int DEADLINE_MS = 20000;

// A connected loopback pair: the client end and the server end.
struct SPair {
  int hClient = -1;
  int hServer = -1;
  ~SPair() {
    SocketClose(hClient);
    SocketClose(hServer);
  }
};

class CLoopback {
 public:
  CLoopback() {
    m_hListen = SocketListen("127.0.0.1", 0, 512);
    m_nPort = m_hListen >= 0 ? SocketLocalPort(m_hListen) : 0;
  }
  ~CLoopback() { SocketClose(m_hListen); }
  int Listener() const { return m_hListen; }

  // The client end, connected (the server end is left in the queue).
  int Connect() {
    const int fd = SocketCreateTcp();
    if (fd < 0 || !SocketSetNonBlocking(fd)) return -1;
    const ConnectStart st = SocketConnectStart(fd, ParseIPv4("127.0.0.1"), m_nPort);
    if (st == ConnectStart::kFailed ||
        (st == ConnectStart::kInProgress && (PollWritable(fd, DEADLINE_MS) != WAIT_READY || SocketPendingError(fd) != 0))) {
      SocketClose(fd);
      return -1;
    }
    return fd;
  }

  bool Pair(SPair* p) {
    p->hClient = Connect();
    p->hServer = p->hClient >= 0 ? SocketAccept(m_hListen) : -1;
    return p->hServer >= 0 && SocketSetNonBlocking(p->hServer);
  }

 private:
  int m_hListen = -1;
  uint16_t m_nPort = 0;
};

TEST(PollerTest, OneWaitSeesEveryReadySocketBeyondSixtyFour) {
  constexpr int COUNT = 100;
  CLoopback lo;
  ASSERT_GE(lo.Listener(), 0);
  CPoller poller;
  ASSERT_TRUE(poller.Open());
  std::vector<SPair> pairs(COUNT);
  for (int i = 0; i < COUNT; ++i) {
    ASSERT_TRUE(lo.Pair(&pairs[i])) << i;
    ASSERT_TRUE(poller.Add(pairs[i].hServer, POLL_IN, 1000 + i));
  }
  for (auto& p : pairs) ASSERT_EQ(SocketSend(p.hClient, "x", 1), 1);

  // Level-triggered: once every byte has arrived, a single wait reports all.
  std::vector<SPollEvent> ready;
  std::set<uint64_t> keys;
  for (int round = 0; round < DEADLINE_MS / 10 && keys.size() < COUNT; ++round) {
    ASSERT_GE(poller.Wait(10, &ready), 0);
    for (const auto& e : ready) keys.insert(e.nKey);
  }
  ASSERT_EQ(keys.size(), static_cast<size_t>(COUNT));
  ASSERT_EQ(poller.Wait(0, &ready), COUNT);
  for (const auto& e : ready) {
    EXPECT_TRUE(e.nEvents & POLL_IN);
    EXPECT_FALSE(e.nEvents & POLL_OUT);  // not asked for
  }
}

TEST(PollerTest, InterestChangesAndRemoval) {
  CLoopback lo;
  SPair p;
  ASSERT_TRUE(lo.Pair(&p));
  ASSERT_EQ(SocketSend(p.hClient, "x", 1), 1);
  ASSERT_EQ(PollReadable(p.hServer, DEADLINE_MS), WAIT_READY);

  CPoller poller;
  ASSERT_TRUE(poller.Open());
  ASSERT_TRUE(poller.Add(p.hServer, POLL_IN, 7));
  EXPECT_FALSE(poller.Add(p.hServer, POLL_IN, 8)) << "a socket is in the set once";
  EXPECT_FALSE(poller.Modify(p.hClient, POLL_IN, 9)) << "not in the set";

  struct SCase {
    uint32_t nWant;
    uint64_t nKey;
    uint32_t nExpect;  // 0: not reported
  };
  const SCase cases[] = {
      {0u, 7, 0u},                             // quiet: the unread byte is not reported
      {POLL_OUT, 11, POLL_OUT},                // room to send only
      {POLL_IN | POLL_OUT, 12, POLL_IN | POLL_OUT},
      {POLL_IN, 13, POLL_IN},
  };
  std::vector<SPollEvent> ready;
  for (const SCase& c : cases) {
    ASSERT_TRUE(poller.Modify(p.hServer, c.nWant, c.nKey));
    const int n = poller.Wait(c.nExpect != 0 ? DEADLINE_MS : 0, &ready);
    if (c.nExpect == 0) {
      EXPECT_EQ(n, 0) << "want " << c.nWant;
    } else {
      ASSERT_EQ(n, 1) << "want " << c.nWant;
      EXPECT_EQ(ready[0].nKey, c.nKey);
      EXPECT_EQ(ready[0].nEvents, c.nExpect);
    }
  }
  poller.Remove(p.hServer);
  EXPECT_EQ(poller.Wait(0, &ready), 0);
  EXPECT_TRUE(poller.Add(p.hServer, POLL_IN, 14)) << "back after removal";
}

TEST(PollerTest, WakeupEndsAWaitFromAnotherThread) {
  CPoller poller;
  CWakeup wake;
  ASSERT_TRUE(poller.Open());
  ASSERT_TRUE(wake.Open());
  ASSERT_TRUE(poller.Add(wake.Fd(), POLL_IN, 3));
  std::vector<SPollEvent> ready;
  EXPECT_EQ(poller.Wait(0, &ready), 0);

  std::thread other([&] { wake.Signal(); });
  const int n = poller.Wait(DEADLINE_MS, &ready);
  other.join();
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ready[0].nKey, 3u);
  // Many signals, one drain: quiet again.
  for (int i = 0; i < 1000; ++i) wake.Signal();
  wake.Drain();
  EXPECT_EQ(poller.Wait(0, &ready), 0);
}

// Accepts one connection without blocking, makes the client send bytes the
// server never reads, closes the server's end with close and answers what the
// client's recv then says.
long ClientRecvAfterServerClose(CLoopback& lo, void (*close)(int)) {
  const int client = lo.Connect();
  EXPECT_GE(client, 0);
  int fd = -1;
  uint16_t peerPort = 0;
  EXPECT_EQ(PollReadable(lo.Listener(), DEADLINE_MS), WAIT_READY);
  EXPECT_EQ(SocketAcceptNonBlocking(lo.Listener(), &fd, &peerPort), EAccept::kAccepted);
  EXPECT_EQ(peerPort, SocketLocalPort(client));
  char buf[64];
  EXPECT_EQ(SocketRecv(fd, buf, sizeof(buf)), -1) << "the accepted socket does not block";
  EXPECT_TRUE(SocketLastWouldBlock());

  EXPECT_EQ(SocketSend(client, "unread", 6), 6);
  EXPECT_EQ(PollReadable(fd, DEADLINE_MS), WAIT_READY);
  close(fd);
  EXPECT_EQ(PollReadable(client, DEADLINE_MS), WAIT_READY);
  const long n = SocketRecv(client, buf, sizeof(buf));
  SocketClose(client);
  return n;
}

TEST(ListenerTest, AcceptWithoutBlockingAndADrainedCloseIsAnOrderlyEnd) {
  CLoopback lo;
  ASSERT_TRUE(SocketSetNonBlocking(lo.Listener()));
  int fd = -1;
  uint16_t peerPort = 0;
  EXPECT_EQ(SocketAcceptNonBlocking(lo.Listener(), &fd, &peerPort), EAccept::kEmpty);
  EXPECT_EQ(fd, -1);
  // Closing with unread bytes would send a reset; drained, the peer reads the end.
  EXPECT_EQ(ClientRecvAfterServerClose(lo, &SocketCloseDrained), 0);
}

TEST(ListenerTest, AbortIsAResetForThePeer) {
  // The simulator's "reset" command; the contrast to the drained close.
  TESSOR_POSIX_ONLY("under Wine a zero linger still ends with a FIN");
  CLoopback lo;
  ASSERT_TRUE(SocketSetNonBlocking(lo.Listener()));
  EXPECT_EQ(ClientRecvAfterServerClose(lo, &SocketAbort), -1);
}

TEST(MainWaitTest, WakeFromAnotherThreadAndTimeOut) {
  CMainWait wait;
  std::string error;
  ASSERT_TRUE(wait.Open(false, &error)) << error;
  EXPECT_EQ(wait.Wait(false, -1, nullptr, 0), 0u);
  EXPECT_EQ(wait.Wait(false, -1, nullptr, 20), 0u) << "a time-out";

  std::thread other([&] { wait.Wake(); });
  unsigned ready = 0;
  for (int i = 0; i < 100 && !(ready & MAIN_WAKE); ++i) ready = wait.Wait(false, -1, nullptr, DEADLINE_MS);
  other.join();
  EXPECT_EQ(ready, MAIN_WAKE);
  EXPECT_EQ(wait.Wait(false, -1, nullptr, 0), 0u) << "the wake-up is reset once reported";
}

TEST(MainWaitTest, TerminationSignalBecomesAStopRequest) {
  TESSOR_POSIX_ONLY("a console control event needs a console; orv-sim.exe's is checked under Wine end to end");
  CMainWait wait;
  std::string error;
  ASSERT_TRUE(wait.Open(true, &error)) << error;
  EXPECT_EQ(wait.Wait(false, -1, nullptr, 0), 0u);
  std::raise(SIGTERM);  // blocked by Open: it waits in the signal source
  EXPECT_EQ(wait.Wait(false, -1, nullptr, DEADLINE_MS), MAIN_STOP);
  EXPECT_EQ(wait.Wait(false, -1, nullptr, 0), MAIN_STOP) << "a stop request stays";
}

}  // namespace
}  // namespace tessor::platform
