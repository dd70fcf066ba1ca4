#include <windows.h>

#include <utility>
#include <vector>

#include "platform/Native.h"
#include "platform/Thread.h"

namespace tessor::platform {

namespace native {
namespace {
using ExitList = std::vector<std::pair<void (*)(void*), void*>>;

// Fiber-local storage's callback runs at every thread's end, the threads
// the C runtime did not start included.
void WINAPI RunExitList(void* p) {
  auto* list = static_cast<ExitList*>(p);
  for (auto it = list->rbegin(); it != list->rend(); ++it) it->first(it->second);
  delete list;
}

DWORD ExitSlot() {
  static const DWORD slot = ::FlsAlloc(&RunExitList);
  return slot;
}
}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
  const DWORD slot = ExitSlot();
  if (slot == FLS_OUT_OF_INDEXES) return;
  auto* list = static_cast<ExitList*>(::FlsGetValue(slot));
  if (list == nullptr) {
    list = new ExitList;
    ::FlsSetValue(slot, list);
  }
  list->emplace_back(fn, arg);
}
}  // namespace native

void SleepMs(int ms) {
  if (ms <= 0) return;
  ::Sleep(static_cast<DWORD>(ms));
}

// The system timer's 1 ms resolution is a process-wide setting (timeBeginPeriod)
// that costs power; the receive path's short pauses stay at the default.
void SetPreciseTimers() {}

uint64_t MonotonicMs() { return MonotonicUs() / 1000; }

uint64_t MonotonicUs() {
  static const uint64_t freq = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  const uint64_t ticks = static_cast<uint64_t>(c.QuadPart);
  return (ticks / freq) * 1000000ULL + (ticks % freq) * 1000000ULL / freq;
}

}  // namespace tessor::platform
