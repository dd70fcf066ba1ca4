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
  static const DWORD slot = [] {
    PinModule();  // the slot's callback runs at every thread's end from now on
    return ::FlsAlloc(&RunExitList);
  }();
  return slot;
}
}  // namespace

// Once this module has handed the system code that runs later (the
// fiber-local slot's callback at every thread's end, the loop windows'
// procedure with every message they get), it stays mapped until the
// process ends, and FreeLibrary only lowers its count. Undoing both at
// unload is not safe: FlsFree runs the callback for every thread at once,
// under the loader lock, on the unloading thread (closing other threads'
// loops there); a window class cannot be unregistered while windows of it
// live on threads that alone can destroy them; and a module reference held
// per thread or window would have to be dropped by this module's own code,
// which would then return into unmapped memory. A host that loads the
// library and never makes a control still unloads it.
void PinModule() {
  static const bool pinned = [] {
    HMODULE h = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(&PinModule), &h) != 0;
  }();
  (void)pinned;
}

bool AtThreadExit(void (*fn)(void*), void* arg) {
  const DWORD slot = ExitSlot();
  if (slot == FLS_OUT_OF_INDEXES) return false;
  auto* list = static_cast<ExitList*>(::FlsGetValue(slot));
  if (list == nullptr) {
    list = new ExitList;
    ::FlsSetValue(slot, list);
  }
  list->emplace_back(fn, arg);
  return true;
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
