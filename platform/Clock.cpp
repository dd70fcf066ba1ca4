#include "platform/Clock.h"

#include <atomic>
#include <mutex>

#include "platform/Native.h"

namespace tessor::platform {

namespace {
// The override is test-only; its flag keeps the common path lock-free.
std::atomic<bool> g_bClockOverride{false};
std::mutex& OverrideLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used at exit
  return *lock;
}
std::function<SLocalTime()>& OverrideFn() {
  static auto* fn = new std::function<SLocalTime()>;
  return *fn;
}
}  // namespace

SLocalTime GetLocalTime() {
  if (g_bClockOverride.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(OverrideLock());
    if (OverrideFn()) return OverrideFn()();
  }
  return native::ReadLocalTime();
}

void SetClockForTest(std::function<SLocalTime()> clock) {
  std::lock_guard<std::mutex> guard(OverrideLock());
  OverrideFn() = std::move(clock);
  g_bClockOverride.store(static_cast<bool>(OverrideFn()), std::memory_order_release);
}

}  // namespace tessor::platform
