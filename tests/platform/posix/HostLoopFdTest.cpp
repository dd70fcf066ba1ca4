// A POSIX host embedding the loop through its descriptor.
#include "platform/HostLoop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/Thread.h"
#include "tests/platform/Recorder.h"

namespace tessor::platform {
namespace {

TEST(HostLoop, EmbeddingThroughDescriptorDispatchAndDeadline) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  auto loop = CHostLoop::ForCurrentThread();
  EXPECT_EQ(loop->NextDeadlineMs(), -1);
  SetTimer(w.GetSafeHwnd(), 3, 200);
  int next = loop->NextDeadlineMs();
  EXPECT_GT(next, 100);
  EXPECT_LE(next, 200);
  KillTimer(w.GetSafeHwnd(), 3);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    SendMessage(w.GetSafeHwnd(), WM_TEST, 0, 1);
    done = true;
  });
  // A host's own poll on the descriptor wakes for the queued send.
  pollfd p{loop->PollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  while (!done.load()) loop->Dispatch();
  sender.join();
  EXPECT_EQ(w.m_nHandled.load(), 1);
}

TEST(HostLoop, AHostWatchingOnlyTheDescriptorGetsItsTimers) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  auto loop = CHostLoop::ForCurrentThread();
  loop->Dispatch();
  pollfd p{loop->PollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 0);  // nothing due: a host would sleep
  const uint64_t start = MonotonicUs();
  ASSERT_TRUE(SetTimer(w.GetSafeHwnd(), 4, 30));
  loop->Dispatch();  // takes the wake-up of SetTimer
  // No deadline in the wait: only the descriptor brings each firing.
  while (w.m_timerIds.size() < 3) {
    p.revents = 0;
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "fired " << w.m_timerIds.size();
    loop->Dispatch();
  }
  EXPECT_GE(MonotonicUs() - start, 3 * 30 * 1000ULL);
  // Killed: the descriptor goes quiet instead of waking the host for nothing.
  KillTimer(w.GetSafeHwnd(), 4);
  loop->Dispatch();
  EXPECT_EQ(::poll(&p, 1, 60), 0);
  EXPECT_EQ(w.m_timerIds.size(), 3u);
  // Armed from another thread, as a receive thread arms the reconnection.
  std::thread armer([&] { SetTimer(w.GetSafeHwnd(), 5, 30); });
  armer.join();
  while (std::count(w.m_timerIds.begin(), w.m_timerIds.end(), 5u) == 0) {
    p.revents = 0;
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    loop->Dispatch();
  }
}

}  // namespace
}  // namespace tessor::platform
