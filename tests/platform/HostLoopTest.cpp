/*
 * Tests the platform's host loop with its window, send, queue and timer calls. Each test makes
 * recorder windows on the test thread, then sends, queues or arms timers from other threads. It
 * checks that handlers run only while the test thread runs CHostLoop, and only on that thread. It
 * also checks that delivery keeps its order and that a cancelled send token releases waiting
 * senders and refuses later ones. A NextDeadlineMs of 0 serves throughout as the sign that
 * something is already pending on the loop.
 */
#include "platform/HostLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "tests/platform/Recorder.h"
#include "tests/support/Wait.h"

namespace tessor::platform {
namespace {

TEST(HostLoop, CrossThreadSendBlocksUntilHandledAndReturnsTheResult) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  auto loop = CHostLoop::ForCurrentThread();
  std::atomic<bool> returned{false};
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessage(w.GetSafeHwnd(), WM_TEST, 0, 21);
    returned = true;
  });
  // Queued, and not handled until the host thread runs its loop.
  ASSERT_TRUE(WaitUntil([&] { return loop->NextDeadlineMs() == 0; }, 5000));
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(loop->RunUntil([&] { return returned.load(); }, 5000));
  sender.join();
  // The tests expect the recorder to answer twice its lParam, so 21 gives 42.
  EXPECT_EQ(result, 42);
  EXPECT_EQ(w.m_nHandled.load(), 1);
  // m_bOffThread stays false only if the handler ran on the window's own thread.
  EXPECT_FALSE(w.m_bOffThread);
}

TEST(HostLoop, SameThreadSendRunsTheHandlerDirectly) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  // On the window's own thread the send runs the handler at once, with no loop run, and 5 gives
  // 10.
  EXPECT_EQ(SendMessage(w.GetSafeHwnd(), WM_TEST, 0, 5), 10);
  EXPECT_EQ(w.m_nHandled.load(), 1);
}

TEST(HostLoop, CancelledSendsReturnAtOnceAndLaterOnesAreRefused) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  auto token = std::make_shared<CSendToken>();
  std::atomic<bool> returned{false};
  LRESULT result = -1;
  std::thread sender([&] {
    result = SendMessage(w.GetSafeHwnd(), WM_TEST, 0, 1, token);
    returned = true;
  });
  auto loop = CHostLoop::ForCurrentThread();
  ASSERT_TRUE(WaitUntil([&] { return loop->NextDeadlineMs() == 0; }, 5000));  // queued
  // Cancelling must release the blocked sender with 0 even though no loop ever runs on this
  // thread.
  CancelSends(token);  // the host thread never pumps: the sender must still return
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(result, 0);
  // A send with an already cancelled token returns 0 at once without queuing.
  std::thread later([&] { result = SendMessage(w.GetSafeHwnd(), WM_TEST, 0, 1, token); });
  later.join();
  EXPECT_EQ(result, 0);
  // Runs the loop briefly, so anything left queued would be handled and counted here.
  loop->RunFor(20);
  EXPECT_EQ(w.m_nHandled.load(), 0);  // nothing is delivered late
}

TEST(HostLoop, ThreadTokenCancelsSendsWithoutAnExplicitToken) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  auto token = std::make_shared<CSendToken>();
  LRESULT result = -1;
  bool cancelledSeen = false;
  std::thread sender([&] {
    // The token set for this thread covers sends that carry none, and IsThreadSendCancelled
    // reports it afterwards; it is cleared before the thread ends.
    SetThreadSendToken(token);
    result = SendMessage(w.GetSafeHwnd(), WM_TEST, 0, 1);
    cancelledSeen = IsThreadSendCancelled();
    SetThreadSendToken(nullptr);
  });
  auto loop = CHostLoop::ForCurrentThread();
  ASSERT_TRUE(WaitUntil([&] { return loop->NextDeadlineMs() == 0; }, 5000));
  CancelSends(token);
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(cancelledSeen);
}

// A queued message does not hold its sender, and is handled in order with
// the messages sent after it; a cancelled token drops it unhandled.
TEST(HostLoop, QueuedMessagesKeepTheirOrderWithSentOnes) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  std::vector<LPARAM> seen;  // host thread
  struct COrdered : CRecorder {
    std::vector<LPARAM>* p = nullptr;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
      if (msg == WM_TEST) p->push_back(lParam);
      return CRecorder::WindowProc(msg, wParam, lParam);
    }
  } ordered;
  ordered.p = &seen;
  ASSERT_TRUE(ordered.CreateWindowOn(nullptr));
  auto loop = CHostLoop::ForCurrentThread();
  std::atomic<bool> queued{false};
  std::thread sender([&] {
    EXPECT_TRUE(QueueMessage(ordered.GetSafeHwnd(), WM_TEST, 0, 1));
    EXPECT_TRUE(QueueMessage(ordered.GetSafeHwnd(), WM_TEST, 0, 2));
    queued = true;  // before the host thread ran anything
    // Sent after the two queued messages and handled after them, so seen ends as 1, 2, 3; 3 gives
    // 6.
    EXPECT_EQ(SendMessage(ordered.GetSafeHwnd(), WM_TEST, 0, 3), 6);
  });
  ASSERT_TRUE(WaitUntil([&] { return queued.load(); }, 5000));
  // seen is written only by the handler on this thread, and the loop has not run yet.
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(loop->RunUntil([&] { return seen.size() == 3; }, 5000));
  sender.join();
  EXPECT_EQ(seen, (std::vector<LPARAM>{1, 2, 3}));

  auto token = std::make_shared<CSendToken>();
  // Queuing succeeds while the token is live; cancelling afterwards drops the message, and later
  // queues with that token are refused.
  std::thread dropped([&] { EXPECT_TRUE(QueueMessage(ordered.GetSafeHwnd(), WM_TEST, 0, 4, token)); });
  dropped.join();
  CancelSends(token);
  EXPECT_FALSE(QueueMessage(ordered.GetSafeHwnd(), WM_TEST, 0, 5, token));
  loop->RunFor(20);
  EXPECT_EQ(seen.size(), 3u) << "nothing of a cancelled token is delivered";
  const HWND gone = w.GetSafeHwnd();
  w.DestroyWindow();
  // Queuing to a destroyed window fails rather than holding the message.
  EXPECT_FALSE(QueueMessage(gone, WM_TEST, 0, 6));
}

TEST(HostLoop, SendToADestroyedWindowAnswersZero) {
  HWND gone;
  {
    CRecorder w;
    ASSERT_TRUE(w.CreateWindowOn(nullptr));
    gone = w.GetSafeHwnd();
  }
  LRESULT result = -1;
  std::thread sender([&] { result = SendMessage(gone, WM_TEST, 0, 1); });
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(gone));
}

TEST(HostLoop, PeriodicAndReArmedOneShotTimersFireOnTheHostThread) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  const HWND h = w.GetSafeHwnd();
  int oneShots = 0;
  // Timer 1 stays periodic. Timer 2 is killed and re-armed in its own callback while oneShots is
  // below 3, so it fires exactly three times.
  w.m_onTimer = [&](uintptr_t id) {
    if (id == 2) {
      KillTimer(h, 2);  // one-shot use: killed as it fires
      if (++oneShots < 3) SetTimer(h, 2, 10);  // re-armed from its own callback
    }
  };
  ASSERT_TRUE(SetTimer(h, 1, 10));
  ASSERT_TRUE(SetTimer(h, 2, 10));
  auto loop = CHostLoop::ForCurrentThread();
  auto count = [&](uintptr_t id) { return std::count(w.m_timerIds.begin(), w.m_timerIds.end(), id); };
  EXPECT_TRUE(loop->RunUntil([&] { return count(1) >= 5 && oneShots == 3; }, 5000));
  // The extra 50 ms shows timer 2 stays dead after its third firing.
  loop->RunFor(50);
  EXPECT_EQ(count(2), 3);
  EXPECT_FALSE(IsTimerArmed(h, 2));
  EXPECT_TRUE(IsTimerArmed(h, 1));
  EXPECT_FALSE(w.m_bOffThread);
}

TEST(HostLoop, TimerArmedFromAnotherThreadRunsOnTheHostThread) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  // The timer is armed from another thread but fires only when this thread runs its loop.
  std::thread armer([&] { SetTimer(w.GetSafeHwnd(), 7, 5); });
  armer.join();
  EXPECT_TRUE(CHostLoop::ForCurrentThread()->RunUntil([&] { return !w.m_timerIds.empty(); }, 5000));
  EXPECT_EQ(w.m_timerIds.front(), 7u);
  EXPECT_FALSE(w.m_bOffThread);
}

TEST(HostLoop, DestroyingAParentDestroysItsChildrenAfterIt) {
  std::vector<std::string> order;
  struct CNamed : CWindow {
    std::vector<std::string>* pOrder;
    std::string name;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
      if (msg == WM_DESTROY) pOrder->push_back(name);
      return CWindow::WindowProc(msg, w, l);
    }
  };
  CNamed parent, child;
  parent.pOrder = child.pOrder = &order;
  parent.name = "parent";
  child.name = "child";
  ASSERT_TRUE(parent.CreateWindowOn(nullptr));
  ASSERT_TRUE(child.CreateWindowOn(&parent));
  // A timer on the child shows that destroying the parent also disarms the child's timers.
  SetTimer(child.GetSafeHwnd(), 1, 1000);
  const HWND hChild = child.GetSafeHwnd();
  parent.DestroyWindow();
  EXPECT_EQ(order, (std::vector<std::string>{"parent", "child"}));
  EXPECT_FALSE(IsWindow(hChild));
  EXPECT_FALSE(IsTimerArmed(hChild, 1));
}

}  // namespace
}  // namespace tessor::platform
