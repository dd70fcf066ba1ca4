// The header-only MessageBoxW presenter: its texts in UTF-16 as the agent
// reads them. (The dialog itself needs a desktop; it is checked by eye.)
#include "tessor/adapters/win32.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::wstring Widen(const char* utf8) {
  std::unique_ptr<wchar_t, decltype(&free)> w(tessor_win32_widen(utf8), &free);
  return w ? std::wstring(w.get()) : std::wstring(L"(no memory)");
}

TEST(Win32Adapter, BoxTextsAreWidenedFromUtf8) {
  const struct {
    const char* name;
    const char* in;
    std::wstring out;
  } cases[] = {
      {"Korean", "\xEB\x85\xB9\xEC\xB7\xA8 \xEC\x8B\xA4\xED\x8C\xA8", L"\uB179\uCDE8 \uC2E4\uD328"},  // 녹취 실패
      {"outside the BMP as a pair", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"empty", "", L""},
      {"null", nullptr, L""},
      {"invalid byte", "a\xFF" "b", L"a\uFFFD" L"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(c.in), c.out);
  }
}

}  // namespace
