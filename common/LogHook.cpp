#include "common/LogHook.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/CodePage.h"
#include "platform/Thread.h"

namespace tessor {

namespace {
// The hook and its user pointer, guarded by HookLock(); g_bHookSet lets
// the writer skip the conversion and the lock while no hook is set.
std::atomic<bool> g_bHookSet{false};
LogHookFn g_fnHook = nullptr;
void* g_pHookUser = nullptr;
// True on a thread while it runs the hook (and so holds HookLock()).
thread_local bool t_bInHook = false;

// Never destroyed: threads may log while static objects go away at exit.
std::mutex& HookLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void Store(LogHookFn fn, void* user) {
  g_fnHook = fn;
  g_pHookUser = fn != nullptr ? user : nullptr;
  g_bHookSet.store(fn != nullptr, std::memory_order_release);
}
}  // namespace

void SetLogHook(LogHookFn fn, void* user) {
  if (t_bInHook) {
    Store(fn, user);  // this thread holds the lock already
    return;
  }
  std::lock_guard<std::mutex> guard(HookLock());
  Store(fn, user);
}

void PassLineToLogHook(const char* line, size_t len) {
  if (!g_bHookSet.load(std::memory_order_acquire) || t_bInHook || line == nullptr) return;
  try {
    const std::string utf8 = platform::Cp949ToUtf8(std::string_view(line, len));
    std::lock_guard<std::mutex> guard(HookLock());
    if (g_fnHook == nullptr) return;
    struct SInHook {
      SInHook() { t_bInHook = true; }
      ~SInHook() { t_bInHook = false; }
    } inHook;
    g_fnHook(g_pHookUser, utf8.c_str());
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    // Out of memory: the line is in the file; the hook misses it.
  }
}

}  // namespace tessor
