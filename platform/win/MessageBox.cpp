// Modal boxes as Windows shows them. The box runs its own message loop on
// the calling thread (often a receive thread) until the agent closes it; an
// owner on another thread is disabled meanwhile, which needs that thread to
// keep running its messages (the host thread does, between handlers).
#include <windows.h>

#include <string>

#include "platform/Native.h"

namespace tessor::platform::native {

namespace {
// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(const char* utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 1) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}
}  // namespace

uint32_t SystemThreadId() { return ::GetCurrentThreadId(); }

int SystemMessageBox(void* owner, const char* captionUtf8, const char* textUtf8, unsigned style) {
  try {
    const std::wstring caption = Widen(captionUtf8 != nullptr ? captionUtf8 : "");
    const std::wstring text = Widen(textUtf8 != nullptr ? textUtf8 : "");
    return ::MessageBoxW(static_cast<HWND>(owner), text.c_str(), caption.c_str(), style);
  } catch (...) {
    return 0;  // out of memory: no box
  }
}

void* ActiveWindowOf(uint32_t systemThreadId) {
  if (systemThreadId == 0) return nullptr;
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetGUIThreadInfo(systemThreadId, &info)) return nullptr;
  return info.hwndActive;
}

}  // namespace tessor::platform::native
