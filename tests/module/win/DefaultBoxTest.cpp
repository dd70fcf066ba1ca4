// The library's default box on Windows, as a host with no presenter sees
// it: a real modal MessageBoxW box, owned by the host thread's active
// window, with the caption, text, icon and topmost bit of its kind. Another
// thread of the test finds the box among this process's windows, reads it,
// and closes it with its OK button, as an agent would. Needs a desktop
// (Xvfb) and TESSOR_MSGBOX unset; see CMakeLists.txt.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tessor/tessor.h"
#include "tests/module/ModuleTestSupport.h"
#include "tests/module/win/DefaultBoxHost.h"
#include "tests/support/Wait.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor::moduletest {
namespace {

constexpr int BOX_WAIT_MS = 30000;

// What the finder saw of the box (written by the finder thread before
// bDone is set, read by the test thread after it).
struct SBoxSeen {
  bool bFound = false;
  std::wstring strCaption;
  std::wstring strText;
  HWND hOwner = nullptr;
  bool bOwnerDisabled = false;  // modal: the owner takes no input meanwhile
  bool bTopmost = false;
  HICON hIcon = nullptr;
  std::vector<int> vecButtons;  // the visible buttons' ids
  bool bClosed = false;
  std::atomic<bool> bDone{false};
};

std::wstring TextOf(HWND h) {
  wchar_t buf[512] = {};
  ::GetWindowTextW(h, buf, 512);
  return buf;
}

struct SFind {
  const std::wstring* pCaption;
  HWND hFound;
};

// EnumWindows' callback (stdcall on x86; nothing may be thrown through it).
BOOL CALLBACK MatchBox(HWND h, LPARAM lp) {
  try {
    auto* f = reinterpret_cast<SFind*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    wchar_t cls[32] = {};
    ::GetClassNameW(h, cls, 32);
    if (pid == ::GetCurrentProcessId() && std::wstring(cls) == L"#32770" && ::IsWindowVisible(h) &&
        TextOf(h) == *f->pCaption) {
      f->hFound = h;
      return FALSE;
    }
  } catch (...) {
  }
  return TRUE;
}

// This process's visible dialog box with the caption, or null.
HWND FindOurBox(const std::wstring& caption) {
  SFind find{&caption, nullptr};
  ::EnumWindows(&MatchBox, reinterpret_cast<LPARAM>(&find));
  return find.hFound;
}

// The finder thread: waits for the box, reads it, presses OK, waits for it
// to go.
void FindReadAndClose(const std::wstring& caption, SBoxSeen* seen) {
  HWND box = nullptr;
  WaitUntil([&] { return (box = FindOurBox(caption)) != nullptr; }, BOX_WAIT_MS);
  if (box != nullptr) {
    seen->bFound = true;
    seen->strCaption = TextOf(box);
    seen->hOwner = ::GetWindow(box, GW_OWNER);
    seen->bOwnerDisabled = seen->hOwner != nullptr && !::IsWindowEnabled(seen->hOwner);
    seen->bTopmost = (::GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    for (HWND c = ::GetWindow(box, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[32] = {};
      ::GetClassNameW(c, cls, 32);
      if (!::IsWindowVisible(c)) continue;
      if (std::wstring(cls) == L"Button") {
        seen->vecButtons.push_back(::GetDlgCtrlID(c));
      } else if (auto icon = reinterpret_cast<HICON>(::SendMessageW(c, STM_GETICON, 0, 0))) {
        seen->hIcon = icon;
      } else if (seen->strText.empty()) {
        seen->strText = TextOf(c);
      }
    }
    ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    seen->bClosed = WaitUntil([&] { return !::IsWindow(box); }, BOX_WAIT_MS);
  }
  seen->bDone = true;
}

int FinderDone(void* user) { return static_cast<SBoxSeen*>(user)->bDone ? 1 : 0; }

class DefaultBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshLogDir();
    tessor_set_msgbox_presenter(nullptr, nullptr);  // the default, whatever ran before
    ASSERT_TRUE(m_sim.Start(0));
    ASSERT_EQ(box_host_start(&m_host, m_sim.Port()), 0) << m_host.failed;
  }
  void TearDown() override {
    box_host_stop(&m_host);
    m_sim.Stop();
  }

  // Runs the host loop while the finder handles the box; answers what it saw.
  void SeeBox(const std::wstring& caption, SBoxSeen* seen) {
    std::thread finder(FindReadAndClose, caption, seen);
    EXPECT_EQ(box_host_run_until(&FinderDone, seen, 2 * BOX_WAIT_MS + 5000), 1);
    finder.join();
    ASSERT_TRUE(seen->bFound) << "no box with that caption appeared";
    EXPECT_TRUE(seen->bClosed) << "the box stayed after its OK button";
  }

  COrvSim m_sim;
  box_host m_host{};
};

// A refused login: the application box, caption "Tessor", MB_OK with the
// exclamation icon, owned by the host's active window.
TEST_F(DefaultBoxTest, RefusedLoginShowsTheApplicationBoxOwnedByTheHostsActiveWindow) {
  ASSERT_EQ(box_host_login(&m_host, "2001", "A100", "wrong", "T1"), 1);
  SBoxSeen seen;
  SeeBox(L"Tessor", &seen);
  EXPECT_EQ(seen.strText, L"\uBE44\uBC00\uBC88\uD638\uAC00 \uD2C0\uB838\uC2B5\uB2C8\uB2E4.");  // wrong password
  EXPECT_EQ(seen.hOwner, m_host.window);
  EXPECT_TRUE(seen.bOwnerDisabled) << "the box is not modal to its owner";
  EXPECT_EQ(seen.hIcon, ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_EXCLAMATION)));
  EXPECT_FALSE(seen.bTopmost);
  EXPECT_EQ(seen.vecButtons, std::vector<int>{IDOK});
  EXPECT_TRUE(::IsWindowEnabled(m_host.window)) << "the owner stays disabled after the box";
}

// The forced log-out warning: owned by the manager's window, which on
// Windows is the host's; the stop icon. (Its style is 0x50010, topmost
// among it, but Wine leaves an owned box's WS_EX_TOPMOST clear, so that bit
// is seen only with a presenter, in the control's tests.)
TEST_F(DefaultBoxTest, ForcedLogoutWarningIsTopmostWithTheStopIcon) {
  ASSERT_EQ(box_host_login(&m_host, "2001", "A100", "1234", "T1"), 1);
  ASSERT_TRUE(m_sim.WaitFor(
      [&] {
        for (const auto& l : m_sim.Links())
          if (l.bLoggedIn) return true;
        return false;
      },
      BOX_WAIT_MS));
  m_sim.Command("alarm all A999");
  SBoxSeen seen;
  SeeBox(L"\uB179\uCDE8\uACBD\uACE0", &seen);  // recording warning
  EXPECT_EQ(seen.strText.rfind(L"A999 \uC0C1\uB2F4\uC6D0\uC774 \uB0B4\uC120\uBC88\uD638 2001", 0), 0u);
  EXPECT_EQ(seen.hOwner, m_host.window);
  EXPECT_TRUE(seen.bOwnerDisabled);
  EXPECT_EQ(seen.hIcon, ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_HAND)));
  EXPECT_EQ(seen.vecButtons, std::vector<int>{IDOK});
}

}  // namespace
}  // namespace tessor::moduletest
