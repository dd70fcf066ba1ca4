// Code page 949 through the system's own tables.
#include <windows.h>

#include "platform/Native.h"

namespace tessor::platform::native {

namespace {
constexpr UINT CP_KOREAN = 949;
}

// Converts one UTF-8 character of n bytes to CP949 by way of UTF-16, which can hold at most a
// surrogate pair. It returns the byte count, or 0 for invalid UTF-8, a buffer that is too small,
// or a character CP949 lacks.
size_t Utf8CharToCp949(const char* utf8, size_t n, char* out, size_t cap) {
  wchar_t w[2];
  const int nw = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(n), w, 2);
  if (nw <= 0) return 0;
  BOOL lacked = FALSE;
  // No best-fit: a character CP949 lacks becomes '?', never a look-alike.
  const int nb = ::WideCharToMultiByte(CP_KOREAN, WC_NO_BEST_FIT_CHARS, w, nw, out, static_cast<int>(cap), nullptr,
                                       &lacked);
  return nb <= 0 || lacked ? 0 : static_cast<size_t>(nb);
}

size_t Cp949PairToUtf8(const char* pair, char* out, size_t cap) {
  // Only a lead byte starts a pair, and the pair must decode to exactly one UTF-16 unit, or else 0
  // is returned.
  if (!::IsDBCSLeadByteEx(CP_KOREAN, static_cast<BYTE>(pair[0]))) return 0;
  wchar_t w[2];
  const int nw = ::MultiByteToWideChar(CP_KOREAN, MB_ERR_INVALID_CHARS, pair, 2, w, 2);
  if (nw != 1) return 0;
  const int nb = ::WideCharToMultiByte(CP_UTF8, 0, w, nw, out, static_cast<int>(cap), nullptr, nullptr);
  return nb <= 0 ? 0 : static_cast<size_t>(nb);
}

}  // namespace tessor::platform::native
