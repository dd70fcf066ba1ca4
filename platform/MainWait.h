// What a tool's main thread waits for, in one wait: a wake-up from another
// thread, standard input, a request to terminate, and the library's host
// loop.
//
// POSIX: poll() over an eventfd, a signalfd for SIGINT and SIGTERM,
// standard input and the loop's descriptor. Windows: one wait over events:
// the wake-up, Ctrl+C, Ctrl+Break and closing the console window (through
// a console control handler), standard input (a console or a pipe, read on
// a thread of its own that signals when data or the end is there) and the
// loop's HANDLE.
#pragma once

#include <string>

namespace tessor::platform {

// What Wait answers, as a set; 0 is a time-out.
constexpr unsigned MAIN_WAKE = 1u;   // Wake() was called (the wake-up is reset)
constexpr unsigned MAIN_INPUT = 2u;  // standard input has data or has ended
constexpr unsigned MAIN_STOP = 4u;   // a termination request (it stays set)
constexpr unsigned MAIN_LOOP = 8u;   // the host loop has work

class CMainWait {
 public:
  CMainWait();
  ~CMainWait();
  CMainWait(const CMainWait&) = delete;
  CMainWait& operator=(const CMainWait&) = delete;

  // bStopRequests: terminate requests become MAIN_STOP instead of ending
  // the process. On POSIX this blocks the signals for the calling thread
  // and every thread it starts later: call it before starting any.
  bool Open(bool bStopRequests, std::string* pError);

  void Wake();  // any thread; never blocks

  // Waits up to timeout_ms (-1: without bound) for a wake-up, a stop
  // request, standard input (when bInput) or the host loop (its descriptor
  // on POSIX, its HANDLE on Windows; -1 / null: none). A signal does not
  // cut the wait short. Main thread only.
  unsigned Wait(bool bInput, int loopFd, void* loopHandle, int timeout_ms);

  // Reads standard input once Wait answered MAIN_INPUT: bytes read, 0 at
  // its end (or on an error), -1 when nothing is there yet.
  long ReadInput(char* buf, size_t len);

 private:
  struct SState;
  SState* m_pState;  // main thread; Wake() reaches only its wake-up
};

// The terminal to read an answer from while standard input carries the
// script ("/dev/tty"; "CONIN$" on Windows), or "" when none can be opened.
std::string TerminalPath();
// The name ReadEnter takes for standard input itself.
constexpr const char STDIN_PATH[] = "-";
// Opens path, writes szPrompt to standard error, then reads until a newline
// or the end; false when path cannot be opened.
bool ReadEnter(const std::string& path, const char* szPrompt);

}  // namespace tessor::platform
