#include "platform/Paths.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace tessor::platform {

namespace {
// Copies text without its trailing slashes (a lone "/" stays); false when it
// does not fit.
bool CopyTrimmed(char* out, size_t size, const char* text) {
  size_t n = ::strlen(text);
  while (n > 1 && text[n - 1] == '/') --n;
  if (n >= size) return false;
  ::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}
}  // namespace

void ReadLogFolders(SLogFolders* out) {
  out->szParent[0] = out->szFolder[0] = '\0';
  out->bValid = false;
  const char* dir = ::getenv("TESSOR_LOG_DIR");
  if (dir != nullptr && *dir != '\0') {
    if (!CopyTrimmed(out->szFolder, sizeof(out->szFolder), dir)) return;
    const char* slash = ::strrchr(out->szFolder, '/');
    if (slash == nullptr || slash == out->szFolder) {
      ::strcpy(out->szParent, "/");
    } else {
      const size_t n = static_cast<size_t>(slash - out->szFolder);
      ::memcpy(out->szParent, out->szFolder, n);
      out->szParent[n] = '\0';
    }
    out->bValid = true;
    return;
  }
  const char* tmp = ::getenv("TMPDIR");
  if (!CopyTrimmed(out->szParent, sizeof(out->szParent), (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp")) return;
  const int n = ::snprintf(out->szFolder, sizeof(out->szFolder), "%s/Tessor", out->szParent);
  out->bValid = n > 0 && static_cast<size_t>(n) < sizeof(out->szFolder);
}

}  // namespace tessor::platform
