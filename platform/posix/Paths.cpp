#include "platform/Paths.h"

#include <stdio.h>
#include <stdlib.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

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

// The effective user's login name, or its number when the password
// database has none or the name could not be a folder name.
void UserPart(char* out, size_t size) {
  const uid_t uid = ::geteuid();
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[2048];
  if (::getpwuid_r(uid, &pw, buf, sizeof(buf), &found) == 0 && found != nullptr && found->pw_name != nullptr) {
    const char* name = found->pw_name;
    const size_t n = ::strlen(name);
    if (n > 0 && n < size && name[0] != '.' && ::strchr(name, '/') == nullptr) {
      ::memcpy(out, name, n + 1);
      return;
    }
  }
  ::snprintf(out, size, "%lu", static_cast<unsigned long>(uid));
}
}  // namespace

void ReadLogFolders(SLogFolders* out) {
  out->szParent[0] = out->szFolder[0] = '\0';
  out->bValid = false;
  out->bMakeParent = true;
  out->pWhy = "the path is too long";
  char user[256];
  UserPart(user, sizeof(user));
  const char* dir = ::getenv("TESSOR_LOG_DIR");
  if (dir != nullptr && *dir != '\0') {
    char expanded[LOG_FOLDER_MAX];
    bool usesUser = false;
    const char* why = ExpandLogFolderName(dir, user, "/", expanded, sizeof(expanded), &usesUser);
    if (why != nullptr) {
      out->pWhy = why;
      CopyTrimmed(out->szFolder, sizeof(out->szFolder), dir);  // named as given in the warning
      return;
    }
    if (!CopyTrimmed(out->szFolder, sizeof(out->szFolder), expanded)) return;
    out->bMakeParent = !usesUser;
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
  const int n = ::snprintf(out->szFolder, sizeof(out->szFolder), "%s/Tessor-%s", out->szParent, user);
  out->bValid = n > 0 && static_cast<size_t>(n) < sizeof(out->szFolder);
}

}  // namespace tessor::platform
