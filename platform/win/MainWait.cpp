#include "platform/MainWait.h"

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tessor::platform {

namespace {

// Set by the console control handler; manual-reset, created once and kept
// for the life of the process (the handler may run after main has ended).
HANDLE g_hStop = nullptr;
// Set when the waiter is gone, so a closing console lets it finish first.
HANDLE g_hFinished = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(g_hStop);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns: give main a moment to stop.
      ::SetEvent(g_hStop);
      ::WaitForSingleObject(g_hFinished, 4000);
      return TRUE;
    default:
      return FALSE;
  }
}

constexpr size_t INPUT_HIGH_WATER = 1u << 20;  // the reader pauses above this

// Standard input, read by a thread of its own. The thread may outlive the
// CMainWait (a read cannot be cancelled portably), so it shares this state
// and not the object.
struct SInput {
  std::mutex lock;  // guards strData and bEnded; hReady follows them
  std::condition_variable cvRoom;
  std::string strData;
  bool bEnded = false;
  HANDLE hReady = nullptr;  // manual-reset: set while data is there or input ended
  ~SInput() {
    if (hReady != nullptr) ::CloseHandle(hReady);
  }
};

void ReadInputThread(std::shared_ptr<SInput> input, HANDLE hStdin) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    const BOOL ok = ::ReadFile(hStdin, buf, sizeof(buf), &n, nullptr);
    std::unique_lock<std::mutex> lk(input->lock);
    if (!ok || n == 0) {
      // A console gives 0 bytes for Ctrl+Z; a pipe ends with an error.
      input->bEnded = true;
      ::SetEvent(input->hReady);
      return;
    }
    input->strData.append(buf, n);
    ::SetEvent(input->hReady);
    input->cvRoom.wait(lk, [&] { return input->strData.size() < INPUT_HIGH_WATER; });
  }
}

}  // namespace

// Main thread only, but for hWake, which other threads only set (Wake).
struct CMainWait::SState {
  HANDLE hWake = nullptr;  // manual-reset; reset by Wait
  bool bStopRequests = false;
  std::shared_ptr<SInput> pInput;  // made at the first Wait with bInput
};

CMainWait::CMainWait() : m_pState(new SState) {}

CMainWait::~CMainWait() {
  if (m_pState->bStopRequests) ::SetEvent(g_hFinished);
  if (m_pState->hWake != nullptr) ::CloseHandle(m_pState->hWake);
  delete m_pState;
}

bool CMainWait::Open(bool bStopRequests, std::string* pError) {
  if (m_pState->hWake == nullptr) m_pState->hWake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_pState->hWake == nullptr) {
    *pError = "cannot create an event";
    return false;
  }
  if (bStopRequests && !m_pState->bStopRequests) {
    if (g_hStop == nullptr) g_hStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_hFinished == nullptr) g_hFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_hStop == nullptr || g_hFinished == nullptr || !::SetConsoleCtrlHandler(&OnConsoleControl, TRUE)) {
      *pError = "cannot take the console's control events";
      return false;
    }
    m_pState->bStopRequests = true;
  }
  return true;
}

void CMainWait::Wake() { ::SetEvent(m_pState->hWake); }

unsigned CMainWait::Wait(bool bInput, int /*loopFd*/, void* loopHandle, int timeout_ms) {
  if (bInput && m_pState->pInput == nullptr) {
    auto input = std::make_shared<SInput>();
    input->hReady = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE hStdin = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input->hReady == nullptr) return 0;
    if (hStdin == nullptr || hStdin == INVALID_HANDLE_VALUE) {
      input->bEnded = true;  // no standard input at all: it has ended
      ::SetEvent(input->hReady);
    } else {
      std::thread(ReadInputThread, input, hStdin).detach();
    }
    m_pState->pInput = input;
  }
  HANDLE handles[4];
  DWORD n = 0;
  handles[n++] = m_pState->hWake;
  if (m_pState->bStopRequests) handles[n++] = g_hStop;
  if (bInput) handles[n++] = m_pState->pInput->hReady;
  if (loopHandle != nullptr) handles[n++] = static_cast<HANDLE>(loopHandle);
  ::WaitForMultipleObjects(n, handles, FALSE, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  // Every handle is manual-reset: look at each without consuming it.
  auto isSet = [](HANDLE h) { return ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0; };
  unsigned ready = 0;
  if (isSet(m_pState->hWake)) {
    ::ResetEvent(m_pState->hWake);
    ready |= MAIN_WAKE;
  }
  if (m_pState->bStopRequests && isSet(g_hStop)) ready |= MAIN_STOP;
  if (bInput && isSet(m_pState->pInput->hReady)) ready |= MAIN_INPUT;
  if (loopHandle != nullptr && isSet(static_cast<HANDLE>(loopHandle))) ready |= MAIN_LOOP;
  return ready;
}

long CMainWait::ReadInput(char* buf, size_t len) {
  SInput* input = m_pState->pInput.get();
  if (input == nullptr) return -1;
  std::lock_guard<std::mutex> guard(input->lock);
  if (input->strData.empty()) return input->bEnded ? 0 : -1;
  const size_t n = len < input->strData.size() ? len : input->strData.size();
  std::memcpy(buf, input->strData.data(), n);
  input->strData.erase(0, n);
  if (input->strData.empty() && !input->bEnded) ::ResetEvent(input->hReady);
  input->cvRoom.notify_all();
  return static_cast<long>(n);
}

namespace {

HANDLE OpenConsoleInput() {
  return ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::string TerminalPath() {
  const HANDLE h = OpenConsoleInput();
  if (h == INVALID_HANDLE_VALUE) return "";
  ::CloseHandle(h);
  return "CONIN$";
}

bool ReadEnter(const std::string& path, const char* szPrompt) {
  const bool bStdin = path == STDIN_PATH;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (bStdin) {
    h = ::GetStdHandle(STD_INPUT_HANDLE);
  } else if (path == "CONIN$") {
    h = OpenConsoleInput();
  } else {
    h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                      nullptr);
  }
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  std::fputs(szPrompt, stderr);
  char c = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, &c, 1, &n, nullptr) || n == 0 || c == '\n') break;
  }
  if (!bStdin) ::CloseHandle(h);
  return true;
}

}  // namespace tessor::platform
