// A window of the host loop tests that records what reaches it and on which
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/HostLoop.h"

namespace tessor::platform {

// The message the tests send across threads; its handler answers lParam doubled, so a send with
// lParam 21 returns 42.
constexpr UINT WM_TEST = WM_USER + 1;

class CRecorder : public CWindow {
 public:
  ~CRecorder() override { DestroyWindow(); }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_TEST) {
      // Latched: once any WM_TEST or WM_TIMER runs on a thread other than m_host, the flag stays
      // true.
      m_bOffThread = m_bOffThread || std::this_thread::get_id() != m_host;
      m_nHandled++;
      if (m_onTest) m_onTest();
      return lParam * 2;
    }
    if (msg == WM_TIMER) {
      m_bOffThread = m_bOffThread || std::this_thread::get_id() != m_host;
      m_timerIds.push_back(wParam);
      if (m_onTimer) m_onTimer(wParam);
      return 0;
    }
    return CWindow::WindowProc(msg, wParam, lParam);
  }
  // Taken at construction, so it is the thread that made the recorder, against which every handled
  // message is checked.
  std::thread::id m_host = std::this_thread::get_id();
  std::atomic<int> m_nHandled{0};
  bool m_bOffThread = false;
  // Timer ids in the order they fired; repeated firings of one timer appear once each.
  std::vector<uintptr_t> m_timerIds;
  std::function<void()> m_onTest;
  std::function<void(uintptr_t)> m_onTimer;
};

}  // namespace tessor::platform
