// The host loop: windows, synchronous cross-thread messages and timers,
// bound to the thread that creates them (the host thread).
//
//   receive thread                      host thread
//   --------------                      -----------
//   SendMessage(hwnd, msg) --queue-->   Dispatch(): handler runs
//        waits ...        <--done----   result stored, sender released
//
// A sender carries an optional CSendToken; cancelling the token releases
// its pending send at once (answer 0) and refuses its future sends, so a
// link being torn down never keeps the host thread waiting on it and is
// never delivered late. From the host thread itself a send runs the
// handler directly.
//
// Timers follow SetTimer/KillTimer: periodic until killed, arming an armed
// id re-arms it; they may be armed or killed from any thread, and their
// WM_TIMER runs on the host thread between handlers, never inside one
// (unless a handler runs a nested loop itself).
//
// One process-wide lock (g_lock in HostLoop.cpp) guards the window table,
// every loop's queue and timers; handlers always run with it released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tessor::platform {

namespace native {
class CLoopWaker;
}

using HWND = uint32_t;  // 0 is no window
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr int RUN_UNTIL_SLICE_MS = 10;

class CHostLoop;
class CSendToken;
void CancelSends(const std::shared_ptr<CSendToken>& token);

class CSendToken {
 public:
  bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }

 private:
  friend void CancelSends(const std::shared_ptr<CSendToken>&);
  std::atomic<bool> m_bCancelled{false};
};

struct SRect {
  int nLeft = 0, nTop = 0, nRight = 0, nBottom = 0;
};

class CWindow {
 public:
  CWindow();
  virtual ~CWindow();
  CWindow(const CWindow&) = delete;
  CWindow& operator=(const CWindow&) = delete;

  // Creates the window on the calling thread's loop (host thread). Sends
  // WM_CREATE; an answer of -1 destroys it again and returns false.
  bool CreateWindowOn(CWindow* pParent);
  // WM_DESTROY to this window, then to its children; kills its timers.
  void DestroyWindow();

  HWND GetSafeHwnd() const { return m_hWnd; }
  CWindow* GetParent() const { return m_pParent; }
  void MoveWindow(int x, int y, int width, int height, bool repaint);
  SRect GetWindowRect() const { return m_rect; }

  // Called with every message for this window, on the host thread.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  friend class CHostLoop;
  HWND m_hWnd = 0;                      // host thread writes; table read under g_lock
  CWindow* m_pParent = nullptr;         // host thread only
  std::vector<CWindow*> m_children;     // host thread only
  std::shared_ptr<CHostLoop> m_pLoop;   // set while created
  SRect m_rect;                         // host thread only
};

// Sends a message and waits until the window's host thread has handled it.
// Answers the handler's result, or 0 when the window is gone, the token is
// cancelled or the loop has ended.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam,
                    const std::shared_ptr<CSendToken>& token = nullptr);
// Queues a message for the window's host thread and returns at once; it is
// handled in order with every message sent or queued to that loop before
// and after it. False (nothing queued) when the window is gone, the token
// is cancelled or the loop has ended; cancelling the token later drops it
// unhandled. The thread's send token when none is given.
bool QueueMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam,
                  const std::shared_ptr<CSendToken>& token = nullptr);
// The token that SendMessage uses on this thread when it is given none (a
// receive thread sets its link's token once, so that every message it
// sends is released when the link is torn down).
void SetThreadSendToken(std::shared_ptr<CSendToken> token);
// True when this thread's send token has been cancelled (its link is
// being torn down): work it still wants to hand over is to be dropped.
bool IsThreadSendCancelled();
// Releases the token's pending send at once and refuses its future sends.
void CancelSends(const std::shared_ptr<CSendToken>& token);
// Releases every pending and future cross-thread send (module end).
void CancelAllSends();

// Timers by id per window; callable from any thread. Answer false when the
// window does not exist.
bool SetTimer(HWND hWnd, uintptr_t id, unsigned elapse_ms);
bool KillTimer(HWND hWnd, uintptr_t id);
bool IsTimerArmed(HWND hWnd, uintptr_t id);

bool IsWindow(HWND hWnd);
// The system's id of the thread whose loop holds the window (Windows: the
// id GetGUIThreadInfo takes), so that a box shown on another thread can be
// owned by that thread's active window; 0 when there is no such window.
uint32_t WindowSystemThreadId(HWND hWnd);

class CHostLoop : public std::enable_shared_from_this<CHostLoop> {
 public:
  ~CHostLoop();
  // The loop of the calling thread, created on first use; nullptr once the
  // thread's end has closed it (calls made later in the thread's exit).
  static std::shared_ptr<CHostLoop> ForCurrentThread();
  // True when loop is the one that the calling thread's end has closed.
  static bool IsEndedLoopOfCurrentThread(const CHostLoop* loop);

  bool IsLoopThread() const { return std::this_thread::get_id() == m_thread; }

  // Runs due work once without blocking: every queued send, then every
  // timer that is due. Answers the number of handlers run.
  int Dispatch();
  // Milliseconds until the next timer is due (0 when work is waiting),
  // or -1 when nothing is scheduled.
  int NextDeadlineMs();
  // A descriptor that polls readable while work is waiting or a timer is
  // due, so that a host watching only it misses no timer (POSIX: an epoll
  // set of the wake-up eventfd and a timerfd armed to the next deadline).
  // -1 on Windows.
  int PollFd() const;
  // Windows: a manual-reset event HANDLE, signalled while work is waiting
  // or a timer is due, reset by Dispatch when nothing is left. A host that
  // runs its own message loop on the thread needs it not: the loop's
  // message-only window dispatches by itself. nullptr on POSIX.
  void* WaitHandle() const;

  // Runs fn at the next Dispatch, on the loop thread (any thread may post).
  // Answers false, fn untouched by the loop, once the loop is closed; a
  // task still queued when it closes is dropped unrun.
  bool PostTask(std::function<void()> fn);

  void RunFor(int ms);
  // Runs until pred() holds or ms pass; answers pred()'s last value. The
  // predicate is tested after every handler and at least every 10 ms.
  bool RunUntil(const std::function<bool()>& pred, int ms);
  // Runs until Quit() is called from a handler or another thread.
  void Run();
  void Quit();
  // Marks the loop ended (its thread is exiting): pending and future sends
  // to its windows are answered 0, queued tasks are dropped and new ones
  // refused.
  void Close();
  bool IsClosed() const;

 private:
  CHostLoop();
  friend class CWindow;
  friend LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM, const std::shared_ptr<CSendToken>&);
  friend bool QueueMessage(HWND, UINT, WPARAM, LPARAM, const std::shared_ptr<CSendToken>&);
  friend bool SetTimer(HWND, uintptr_t, unsigned);
  friend bool KillTimer(HWND, uintptr_t);
  friend bool IsTimerArmed(HWND, uintptr_t);
  friend void CancelSends(const std::shared_ptr<CSendToken>&);
  friend void CancelAllSends();
  friend uint32_t WindowSystemThreadId(HWND);

  struct SSend;
  struct STimer {
    HWND hWnd;
    uintptr_t id;
    unsigned nPeriodMs;
    uint64_t nDueUs;
  };

  void Wake();
  // Queues a message for this loop's thread and wakes it; under g_lock.
  std::shared_ptr<SSend> PushLocked(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                    const std::shared_ptr<CSendToken>& token);
  void WaitForWork(int max_ms);
  // Arms the waker to the earliest timer (disarms it when none); under
  // g_lock. A deadline already armed is not set again: most passes of the
  // loop (a cross-thread send, a task) leave the timers as they were.
  void ArmTimerLocked();

  std::thread::id m_thread;
  uint32_t m_nSystemThread;  // set once at creation
  std::unique_ptr<native::CLoopWaker> m_pWaker;  // made and ended with the loop
  // Guarded by g_lock:
  std::vector<std::shared_ptr<SSend>> m_queue;
  std::vector<STimer> m_timers;
  std::vector<std::function<void()>> m_tasks;
  bool m_bQuit = false;
  bool m_bClosed = false;
  uint64_t m_nArmedUs = UINT64_MAX;  // the waker's deadline; UINT64_MAX: disarmed
};

}  // namespace tessor::platform
