// What the Win32 platform adds: many sockets in one wait, the loop's
// message-only window under a host's own message loop, its wait handle,
// and sends whose sender or loop goes away while the host thread sleeps in
// GetMessage.
#include "platform/HostLoop.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

// After our headers: <windows.h> names some of the same things as macros.
#include <windows.h>
#undef SendMessage
#undef WAIT_TIMEOUT

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/platform/Recorder.h"
#include "tests/support/Wait.h"

namespace tessor::platform {
namespace {

constexpr int WAIT_MS = 5000;

// Posts WM_QUIT to the host thread's own message loop from inside a handler.
class CQuitter : public CRecorder {
 public:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    LRESULT r = CRecorder::WindowProc(msg, wParam, lParam);
    if (msg == WM_TIMER && m_timerIds.size() >= 2) ::PostQuitMessage(0);
    return r;
  }
};

TEST(WinPlatform, MoreThanSixtyFourSocketsInOneWait) {
  constexpr int PAIRS = 100;  // 200 sockets, far beyond select's 64
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < PAIRS; ++i) {
    int fds[2];
    ASSERT_TRUE(SocketPair(fds)) << i;
    pairs.emplace_back(fds[0], fds[1]);
  }
  std::vector<SPollFd> wait(PAIRS);
  for (int i = 0; i < PAIRS; ++i) {
    wait[i].fd = pairs[i].second;
    wait[i].bRead = true;
  }
  EXPECT_EQ(PollSockets(wait.data(), wait.size(), 0), 0);
  // Only the last ones become readable: a wait limited to the first 64
  // would never see them.
  for (int i : {77, 99}) ASSERT_EQ(SocketSend(pairs[i].first, "x", 1), 1);
  ASSERT_TRUE(WaitUntil(
      [&] {
        PollSockets(wait.data(), wait.size(), 100);
        return wait[77].bReady && wait[99].bReady;
      },
      WAIT_MS));
  for (int i = 0; i < PAIRS; ++i) EXPECT_EQ(wait[i].bReady, i == 77 || i == 99) << i;
  for (auto& p : pairs) {
    SocketClose(p.first);
    SocketClose(p.second);
  }
}

// A host that only runs GetMessage/DispatchMessage: a cross-thread send and
// the timers reach its window without any call into the loop.
TEST(WinPlatform, AHostsOwnMessageLoopDispatchesSendsAndTimers) {
  CQuitter w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  std::atomic<LRESULT> result{0};
  std::thread sender([&] {
    result = SendMessage(w.GetSafeHwnd(), WM_TEST, 0, 21);
    SetTimer(w.GetSafeHwnd(), 9, 20);  // armed off the host thread, as a receive thread does
  });
  MSG msg;
  int n = 0;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0 && ++n < 100000) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  sender.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(w.m_nHandled.load(), 1);
  ASSERT_GE(w.m_timerIds.size(), 2u);
  EXPECT_EQ(w.m_timerIds[0], 9u);
  EXPECT_FALSE(w.m_bOffThread);
}

TEST(WinPlatform, WaitHandleIsSignalledForQueuedWorkAndDueTimers) {
  CRecorder w;
  ASSERT_TRUE(w.CreateWindowOn(nullptr));
  auto loop = CHostLoop::ForCurrentThread();
  EXPECT_EQ(loop->PollFd(), -1);
  HANDLE h = static_cast<HANDLE>(loop->WaitHandle());
  ASSERT_NE(h, nullptr);
  loop->Dispatch();
  EXPECT_NE(::WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // nothing due: reset
  // A due timer, with nothing else to wake the host.
  ASSERT_TRUE(SetTimer(w.GetSafeHwnd(), 4, 30));
  loop->Dispatch();  // takes the wake-up of SetTimer
  const uint64_t start = MonotonicUs();
  while (w.m_timerIds.size() < 2) {
    ASSERT_EQ(::WaitForSingleObject(h, WAIT_MS), WAIT_OBJECT_0) << "fired " << w.m_timerIds.size();
    loop->Dispatch();
  }
  EXPECT_GE(MonotonicUs() - start, 2 * 30 * 1000ULL - 2000);
  KillTimer(w.GetSafeHwnd(), 4);
  loop->Dispatch();
  EXPECT_NE(::WaitForSingleObject(h, 80), WAIT_OBJECT_0);  // killed: quiet
  // Queued work from another thread.
  loop->PostTask([] {});
  EXPECT_EQ(::WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(loop->Dispatch(), 1);
  EXPECT_NE(::WaitForSingleObject(h, 0), WAIT_OBJECT_0);
}

// The host thread is blocked in GetMessage, never dispatching: a sender
// whose token is cancelled returns at once, and one whose loop's thread
// ends is released too; the wake messages left behind do no harm.
TEST(WinPlatform, SendersAreReleasedWhenCancelledOrTheLoopEnds) {
  std::atomic<HWND> hWnd{0};
  std::atomic<void*> hWake{nullptr};
  CEvent quit;
  std::thread host([&] {
    CRecorder w;
    w.m_onTest = [] { ADD_FAILURE() << "handled after all"; };
    ASSERT_TRUE(w.CreateWindowOn(nullptr));
    CHostLoop::ForCurrentThread()->Dispatch();  // its handle reset: set again by the send below
    hWake = CHostLoop::ForCurrentThread()->WaitHandle();
    hWnd = w.GetSafeHwnd();
    quit.Wait(WAIT_MS);  // busy elsewhere: nothing is dispatched
    w.m_onTest = nullptr;
  });
  ASSERT_TRUE(WaitUntil([&] { return hWnd.load() != 0; }, WAIT_MS));
  auto token = std::make_shared<CSendToken>();
  std::atomic<bool> released{false};
  std::thread sender([&] {
    EXPECT_EQ(SendMessage(hWnd, WM_TEST, 0, 1, token), 0);
    released = true;
  });
  // The send is queued when it has woken the host loop.
  ASSERT_EQ(::WaitForSingleObject(static_cast<HANDLE>(hWake.load()), WAIT_MS), WAIT_OBJECT_0);
  EXPECT_FALSE(released.load());
  CancelSends(token);
  EXPECT_TRUE(WaitUntil([&] { return released.load(); }, WAIT_MS));
  sender.join();
  // Now a send that waits while the host thread ends.
  std::atomic<bool> released2{false};
  std::thread sender2([&] {
    SendMessage(hWnd, WM_TEST, 0, 2);
    released2 = true;
  });
  quit.Set();
  host.join();
  EXPECT_TRUE(WaitUntil([&] { return released2.load(); }, WAIT_MS));
  sender2.join();
}

}  // namespace
}  // namespace tessor::platform
