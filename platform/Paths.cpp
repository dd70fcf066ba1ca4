#include "platform/Paths.h"

#include <string.h>

namespace tessor::platform {

const char* ExpandLogFolderName(const char* text, const char* user, const char* separators, char* out, size_t size,
                                bool* pUsesUser) {
  if (pUsesUser != nullptr) *pUsesUser = false;
  // Where the folder's own name starts: a placeholder above it would name
  // a parent that the first user makes (mode 0700) and everybody else then
  // cannot enter.
  const char* own = text;
  for (const char* p = text; *p != '\0'; ++p)
    if (::strchr(separators, *p) != nullptr && p[1] != '\0') own = p + 1;
  size_t n = 0;
  auto put = [&](const char* s, size_t len) {
    if (n + len >= size) return false;
    ::memcpy(out + n, s, len);
    n += len;
    return true;
  };
  for (const char* p = text; *p != '\0'; ++p) {
    bool fits = true;
    if (*p != '%') {
      fits = put(p, 1);
    } else if (p[1] == '%') {
      fits = put(p, 1);
      ++p;
    } else if (p[1] == 'u') {
      if (p < own) return "the user placeholder %u belongs in the folder's own name, not in a folder above it";
      fits = put(user, ::strlen(user));
      if (pUsesUser != nullptr) *pUsesUser = true;
      ++p;
    } else {
      return "a % is followed by neither u (the user) nor % (write %% for a %)";
    }
    if (!fits) return "the path is too long";
  }
  if (size == 0) return "the path is too long";
  out[n] = '\0';
  return nullptr;
}

}  // namespace tessor::platform
