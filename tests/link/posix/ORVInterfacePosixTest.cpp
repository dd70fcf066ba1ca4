// The receive thread seen from /proc: where it waits when the run flag clears.
#include "link/ORVInterface.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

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

class LinkPosixTest : public CLinkFixture {};

// The owner's calls arrive on the receive thread: it notes that thread.
class CThreadNotingOwner : public CRecordingOwner {
 public:
  void NotifyDisconnected(uint16_t nReason) override {
    m_nTid = static_cast<pid_t>(::syscall(SYS_gettid));
    CRecordingOwner::NotifyDisconnected(nReason);
  }
  std::atomic<pid_t> m_nTid{0};
};

// Whether the thread now waits in poll (its system call, from /proc).
bool WaitsInPoll(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  in >> nr;
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
  return nr == SYS_ppoll;
}

TEST_F(LinkPosixTest, AReadFailingWhileTheRunFlagIsClearWritesItsLineAndTheQuietEnd) {
  CThreadNotingOwner owner;
  m_link->SetOwner(&owner);
  ASSERT_TRUE(ConnectAndStart());
  ASSERT_TRUE(m_peer.Send(CTestPeer::Packet(C_LOGOUT_RESULT, SIZE_LOGOUT_RESULT)));
  ASSERT_TRUE(WaitUntil([&] { return owner.m_nTid.load() != 0; }, 5000));
  // The thread is back in its wait for the next packet when the flag clears.
  ASSERT_TRUE(WaitUntil([&] { return WaitsInPoll(owner.m_nTid.load()); }, 5000));
  g_bRun = false;
  m_peer.Close();
  ASSERT_TRUE(m_link->WaitForExit(8000));
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"1 - nreceived <= 0", "ReceiveProcess stopped"}));
  EXPECT_EQ(owner.Calls(), (std::vector<std::string>{"disconnected:1"}));
  EXPECT_FALSE(m_link->m_socket.IsConnected());
}

}  // namespace
}  // namespace tessor
