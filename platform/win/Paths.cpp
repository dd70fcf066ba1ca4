#include <windows.h>

#include <string.h>

#include "platform/Paths.h"

namespace tessor::platform {

namespace {
// UTF-8 of a wide text without its trailing separators; false when it does
// not fit.
bool CopyTrimmed(char* out, size_t size, const wchar_t* text) {
  size_t n = ::wcslen(text);
  while (n > 3 && (text[n - 1] == L'\\' || text[n - 1] == L'/')) --n;
  if (n == 0) return false;
  const int w = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out, static_cast<int>(size) - 1, nullptr,
                                      nullptr);
  if (w <= 0) return false;
  out[w] = '\0';
  return true;
}

// The user's name for "%u" (UTF-8), or "" when Windows cannot tell it.
void UserName(char* out, size_t size) {
  out[0] = '\0';
  wchar_t name[257];
  DWORD n = 257;
  if (!::GetUserNameW(name, &n)) return;
  const int w = ::WideCharToMultiByte(CP_UTF8, 0, name, -1, out, static_cast<int>(size), nullptr, nullptr);
  if (w <= 0) out[0] = '\0';
}
}  // namespace

// The user's own %TEMP%\Tessor (the temporary folder of a Windows user is
// already theirs alone), or TESSOR_LOG_DIR with its user placeholder.
void ReadLogFolders(SLogFolders* out) {
  out->szParent[0] = out->szFolder[0] = '\0';
  out->bValid = false;
  out->bMakeParent = true;
  out->pWhy = "the path is too long";
  wchar_t buf[LOG_FOLDER_MAX];
  const DWORD nDir = ::GetEnvironmentVariableW(L"TESSOR_LOG_DIR", buf, LOG_FOLDER_MAX);
  if (nDir > 0 && nDir < LOG_FOLDER_MAX) {
    char given[LOG_FOLDER_MAX];
    if (!CopyTrimmed(given, sizeof(given), buf)) return;
    char user[800];
    UserName(user, sizeof(user));
    bool usesUser = false;
    const char* why = ExpandLogFolderName(given, user, "\\/", out->szFolder, sizeof(out->szFolder), &usesUser);
    if (why == nullptr && usesUser && user[0] == '\0') why = "the user's name for %u is unknown";
    if (why != nullptr) {
      out->pWhy = why;
      ::memcpy(out->szFolder, given, ::strlen(given) + 1);  // named as given in the warning
      return;
    }
    out->bMakeParent = !usesUser;
    const char* slash = ::strrchr(out->szFolder, '\\');
    const char* fwd = ::strrchr(out->szFolder, '/');
    if (fwd != nullptr && (slash == nullptr || fwd > slash)) slash = fwd;
    if (slash == nullptr) {
      ::strcpy(out->szParent, ".");
    } else {
      size_t n = static_cast<size_t>(slash - out->szFolder);
      if (n == 0 || out->szFolder[n - 1] == ':') ++n;  // "\" or "C:\" stays whole
      ::memcpy(out->szParent, out->szFolder, n);
      out->szParent[n] = '\0';
    }
    out->bValid = true;
    return;
  }
  if (nDir >= LOG_FOLDER_MAX) return;
  const DWORD nTemp = ::GetTempPathW(LOG_FOLDER_MAX, buf);
  if (nTemp == 0 || nTemp >= LOG_FOLDER_MAX) return;
  if (!CopyTrimmed(out->szParent, sizeof(out->szParent), buf)) return;
  const size_t n = ::strlen(out->szParent);
  if (n + 8 >= sizeof(out->szFolder)) return;
  ::memcpy(out->szFolder, out->szParent, n);
  ::memcpy(out->szFolder + n, "\\Tessor", 8);
  out->bValid = true;
}

}  // namespace tessor::platform
