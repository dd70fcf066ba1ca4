// The host loop's waking and waiting on Windows. Each loop owns a
// message-only window on its thread: a wake-up is a message posted to it, so
// a host that runs its own GetMessage/DispatchMessage loop dispatches our
// work without knowing of it. Beside it a manual-reset event (WaitHandle)
// is set with every wake-up, for hosts that wait on handles, and a
// thread-pool timer wakes the loop at the next timer's deadline.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/Native.h"
#include "platform/Thread.h"

namespace tessor::platform::native {

namespace {
constexpr UINT WM_TESSOR_WAKE = WM_APP + 0x2A;
constexpr wchar_t LOOP_CLASS[] = L"TessorHostLoop";
}  // namespace

struct CLoopWaker::SImpl {
  void (*onWake)(void*) = nullptr;
  void* ctx = nullptr;
  HANDLE hEvent = nullptr;     // manual reset: set by Wake, reset by BeginDispatch
  HWND hWnd = nullptr;         // the loop thread's message-only window
  DWORD nThread = 0;           // the loop thread
  PTP_TIMER pTimer = nullptr;  // fires Wake at the armed deadline
  std::atomic<bool> bPosted{false};  // a wake message waits in the queue
  bool bQuitSeen = false;            // loop thread only: the host's WM_QUIT went by

  void WakeNow() {
    ::SetEvent(hEvent);
    // One wake message at a time: the queue is not flooded by a busy sender.
    if (hWnd != nullptr && !bPosted.exchange(true, std::memory_order_acq_rel)) {
      if (!::PostMessageW(hWnd, WM_TESSOR_WAKE, 0, 0)) bPosted.store(false, std::memory_order_release);
    }
  }
};

namespace {

LRESULT CALLBACK LoopWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TESSOR_WAKE) {
    auto* p = reinterpret_cast<CLoopWaker::SImpl*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (p != nullptr) {
      p->bPosted.store(false, std::memory_order_release);
      // No exception may cross the host's DispatchMessage (the x86 build's
      // DWARF unwinding cannot cross a system frame at all): one that got
      // this far is dropped, and the loop woken for the work left.
      try {
        p->onWake(p->ctx);
      } catch (...) {
        p->WakeNow();
      }
    }
    return 0;
  }
  return ::DefWindowProcW(hWnd, msg, wParam, lParam);
}

HINSTANCE OurModule() {
  HMODULE h = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&LoopWndProc), &h);
  return h;
}

bool RegisterLoopClass() {
  static const bool ok = [] {
    PinModule();  // LoopWndProc runs with every message to the loop windows
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = LoopWndProc;
    wc.hInstance = OurModule();
    wc.lpszClassName = LOOP_CLASS;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return ok;
}

void CALLBACK TimerFired(PTP_CALLBACK_INSTANCE, void* ctx, PTP_TIMER) {
  static_cast<CLoopWaker::SImpl*>(ctx)->WakeNow();
}

}  // namespace

CLoopWaker::CLoopWaker(void (*onWake)(void*), void* ctx) : m_p(new SImpl) {
  m_p->onWake = onWake;
  m_p->ctx = ctx;
  m_p->nThread = ::GetCurrentThreadId();
  m_p->hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_p->pTimer = ::CreateThreadpoolTimer(TimerFired, m_p, nullptr);
  if (RegisterLoopClass()) {
    m_p->hWnd = ::CreateWindowExW(0, LOOP_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, OurModule(), nullptr);
    if (m_p->hWnd != nullptr) ::SetWindowLongPtrW(m_p->hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_p));
  }
}

CLoopWaker::~CLoopWaker() {
  if (m_p->pTimer != nullptr) {
    ::SetThreadpoolTimer(m_p->pTimer, nullptr, 0, 0);
    ::WaitForThreadpoolTimerCallbacks(m_p->pTimer, TRUE);
    ::CloseThreadpoolTimer(m_p->pTimer);
  }
  if (m_p->hWnd != nullptr) {
    // A wake message still queued finds no loop behind the window.
    ::SetWindowLongPtrW(m_p->hWnd, GWLP_USERDATA, 0);
    // Only its own thread may destroy the window; a thread that is gone
    // took its windows with it.
    if (::GetCurrentThreadId() == m_p->nThread)
      ::DestroyWindow(m_p->hWnd);
    else
      ::PostMessageW(m_p->hWnd, WM_CLOSE, 0, 0);
  }
  if (m_p->hEvent != nullptr) ::CloseHandle(m_p->hEvent);
  delete m_p;
}

void CLoopWaker::Wake() { m_p->WakeNow(); }

void CLoopWaker::ArmLocked(uint64_t dueUs) {
  if (m_p->pTimer == nullptr) return;
  if (dueUs == UINT64_MAX) {
    ::SetThreadpoolTimer(m_p->pTimer, nullptr, 0, 0);
    return;
  }
  const uint64_t now = MonotonicUs();
  const uint64_t left = dueUs > now ? dueUs - now : 0;
  // Relative time in 100 ns units (negative); a deadline already past
  // fires at once.
  ULARGE_INTEGER when;
  when.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(left == 0 ? 1 : left * 10));
  FILETIME ft;
  ft.dwLowDateTime = when.LowPart;
  ft.dwHighDateTime = when.HighPart;
  ::SetThreadpoolTimer(m_p->pTimer, &ft, 0, 0);
}

bool CLoopWaker::BeginDispatch() {
  ::ResetEvent(m_p->hEvent);
  // The pool timer is one-shot and cannot be asked whether it fired: it is
  // armed again at the end of every dispatch.
  return true;
}

void CLoopWaker::Wait(int max_ms) {
  const DWORD timeout = max_ms < 0 ? INFINITE : static_cast<DWORD>(max_ms);
  if (m_p->bQuitSeen) {
    // The host is quitting: its WM_QUIT stays for its own loop, and the
    // queue is no longer pumped here.
    ::WaitForSingleObject(m_p->hEvent, timeout);
    return;
  }
  ::MsgWaitForMultipleObjectsEx(1, &m_p->hEvent, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  // The thread's messages run here too: the host's windows stay alive while
  // it waits in the loop, and our own window's wake-up dispatches.
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      m_p->bQuitSeen = true;
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

int CLoopWaker::PollFd() const { return -1; }

void* CLoopWaker::WaitHandle() const { return m_p->hEvent; }

}  // namespace tessor::platform::native
