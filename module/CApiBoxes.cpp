// The C API's Windows box presenter: exported, so that hosts that cannot
// compile the header-only adapter (.NET, other languages) install it too.
#include <cstdio>
#include <string>

#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "tessor/tessor.h"

namespace {
// What the presenter keeps of the library's style: icon, foreground, topmost.
constexpr unsigned KEEP_STYLE = 0x000000F0u | 0x00010000u | 0x00040000u;
constexpr unsigned MB_TASKMODAL = 0x00002000u;
}  // namespace

int tessor_win32_message_box(void* owner, const char* caption, const char* text, unsigned style) {
  try {
    const std::string c = caption != nullptr ? caption : "";
    const std::string t = text != nullptr ? text : "";
    const int answer = tessor::platform::ShowSystemMessageBox(
        owner, c, t, tessor::platform::MB_OK | (style & KEEP_STYLE) | (owner == nullptr ? MB_TASKMODAL : 0u));
    if (answer > 0) return answer;
    // No system box here (or none could be shown): not silent all the same.
    const std::string line = "msgbox [" + c + "] " + t + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
  }
  return tessor::platform::IDOK;
}

void tessor_win32_use_message_boxes(void* owner) { tessor_set_msgbox_presenter(&tessor_win32_message_box, owner); }
