#include "platform/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Native.h"

namespace tessor::platform {

namespace {
struct SPresenter {
  std::mutex lock;
  std::shared_ptr<MessageBoxPresenter> fn;  // guarded by lock; called outside it
};
SPresenter& P() {
  static SPresenter* p = new SPresenter;  // never destroyed: boxes may open at exit
  return *p;
}

// TESSOR_MSGBOX=stderr: boxes go to standard error even where the system
// could show them (read once: the environment is not read while it may change).
bool BoxesToStandardError() {
  static const bool b = [] {
    const char* v = std::getenv("TESSOR_MSGBOX");
    return v != nullptr && std::strcmp(v, "stderr") == 0;
  }();
  return b;
}

void WriteToStandardError(const std::string& caption, const std::string& text) {
  std::string line = "msgbox [" + Cp949ToUtf8(caption) + "] " + Cp949ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}
}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  std::lock_guard<std::mutex> guard(P().lock);
  if (presenter)
    P().fn = std::make_shared<MessageBoxPresenter>(std::move(presenter));
  else
    P().fn.reset();
}

int ShowMessageBox(HWND owner, const std::string& caption, const std::string& text, unsigned style, HWND hHost) {
  std::shared_ptr<MessageBoxPresenter> fn;
  {
    std::lock_guard<std::mutex> guard(P().lock);
    fn = P().fn;
  }
  if (fn) return (*fn)(owner, caption, text, style);
  if (!BoxesToStandardError()) {
    // Our windows are the loop's own, not the system's: the box is owned by
    // the active window of the thread that holds them, as a desktop's
    // boxes are.
    void* sysOwner = native::ActiveWindowOf(WindowSystemThreadId(owner != 0 ? owner : hHost));
    const int answer =
        native::SystemMessageBox(sysOwner, Cp949ToUtf8(caption).c_str(), Cp949ToUtf8(text).c_str(), style);
    if (answer > 0) return answer;
    // -1: no system boxes here; 0: none could be shown (no desktop).
  }
  WriteToStandardError(caption, text);
  return IDOK;
}

int ShowSystemMessageBox(void* owner, const std::string& caption, const std::string& text, unsigned style) {
  return native::SystemMessageBox(owner, caption.c_str(), text.c_str(), style);
}

}  // namespace tessor::platform
