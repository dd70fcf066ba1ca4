// The few primitives that the shared parts of the platform layer take from
// the system: posix/ and win/ each implement them. Internal to platform/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Clock.h"

namespace tessor::platform::native {

// Runs fn(arg) when the calling thread ends, whoever created it (each
// registration once; later ones first). Answers false, registering
// nothing, when that can no longer be (the thread's end is under way).
bool AtThreadExit(void (*fn)(void*), void* arg);

#if defined(_WIN32)
// Keeps the module that holds this code mapped until the process ends
// (win/Thread.cpp says why); once per process.
void PinModule();
#endif

// The calling thread's id as the system knows it (Windows: GetCurrentThreadId).
uint32_t SystemThreadId();

// Windows: a modal MessageBoxW box owned by owner (a system window handle or
// nullptr), texts in UTF-8; answers its button, 0 when it could not be shown.
// -1 on systems without such boxes.
int SystemMessageBox(void* owner, const char* captionUtf8, const char* textUtf8, unsigned style);
// The active window of that thread (Windows); nullptr when it has none.
void* ActiveWindowOf(uint32_t systemThreadId);

// The local wall-clock time now.
SLocalTime ReadLocalTime();

// One character between UTF-8 and CP949: answers the bytes written to out,
// 0 when the character has no CP949 form (or the bytes are no valid pair).
size_t Utf8CharToCp949(const char* utf8, size_t n, char* out, size_t cap);
size_t Cp949PairToUtf8(const char* pair, char* out, size_t cap);

// How a host loop is woken and waits (HostLoop.cpp holds the shared logic).
class CLoopWaker {
 public:
  // Made on the loop's thread; onWake runs there when the system delivers a
  // wake-up by itself (Windows: the loop window's message).
  explicit CLoopWaker(void (*onWake)(void* ctx), void* ctx);
  ~CLoopWaker();
  CLoopWaker(const CLoopWaker&) = delete;
  CLoopWaker& operator=(const CLoopWaker&) = delete;

  // Any thread: work was queued.
  void Wake();
  // Under the layer's lock: the earliest timer is due at dueUs (the
  // MonotonicUs clock; UINT64_MAX: none).
  void ArmLocked(uint64_t dueUs);
  // Loop thread, at the start of a dispatch: consumes the pending wake-ups;
  // answers true when the armed deadline has fired (it must be armed again).
  bool BeginDispatch();
  // Loop thread: waits up to max_ms (-1: no bound) for a wake-up or the
  // armed deadline; Windows also runs the thread's window messages.
  void Wait(int max_ms);
  int PollFd() const;        // POSIX hosts' descriptor; -1 on Windows
  void* WaitHandle() const;  // Windows hosts' event HANDLE; nullptr on POSIX

  struct SImpl;  // the system's objects (posix/ or win/HostLoop.cpp)

 private:
  SImpl* m_p;
};

}  // namespace tessor::platform::native
