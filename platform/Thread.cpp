// The parts of Thread.h that are the same on every system.
#include "platform/Thread.h"

namespace tessor::platform {

void CEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bSignalled = true;
  }
  m_cv.notify_one();
}

bool CEvent::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  bool ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_bSignalled; });
  if (ok) m_bSignalled = false;  // auto-reset
  return ok;
}

}  // namespace tessor::platform
