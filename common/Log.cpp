#include "common/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

namespace tessor {

namespace {
// Serialises whole lines. Never destroyed: receive threads may log while
// static objects go away at exit.
std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

uid_t OurUid() {
  static const uid_t uid = ::geteuid();
  return uid;
}

// How often a folder in use is opened and checked again, so that a folder
// moved away and made anew by someone else is followed.
constexpr uint64_t FOLDER_RECHECK_US = 1000000;

// The writer's state; guarded by LogLock(), never destroyed.
struct SLogState {
  bool bRead = false;              // folders read from the environment
  platform::SLogFolders folders{};
  int nFolderFd = -1;              // the folder, checked to be a real one of ours
  uint64_t nCheckedUs = 0;         // when nFolderFd was opened
};

SLogState& State() {
  static SLogState* state = new SLogState;
  return *state;
}

void ReadFoldersLocked(SLogState& st) {
  if (st.bRead) return;
  platform::ReadLogFolders(&st.folders);
  st.bRead = true;
}

void DropFolderLocked(SLogState& st) {
  if (st.nFolderFd >= 0) ::close(st.nFolderFd);
  st.nFolderFd = -1;
}

// Opens the folder we may write into: a real directory (not a link) of our
// own. Its file is then opened relative to this descriptor, so the folder
// checked is the folder written to.
bool OpenFolderLocked(SLogState& st, uint64_t now) {
  DropFolderLocked(st);
  int fd = ::open(st.folders.szFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat s;
  if (::fstat(fd, &s) != 0 || !S_ISDIR(s.st_mode) || s.st_uid != OurUid()) {
    ::close(fd);
    return false;
  }
  st.nFolderFd = fd;
  st.nCheckedUs = now;
  return true;
}

int OpenFileLocked(SLogState& st, const char* name) {
  return ::openat(st.nFolderFd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}
}  // namespace

void WriteLogV(const char* format, va_list args) {
  const platform::SLocalTime t = platform::GetLocalTime();  // one reading for line and file name
  // The stamped line, cut at 4095 characters.
  char line[LOG_BUFFER_SIZE];
  int stamp = ::snprintf(line, sizeof(line), "[%02d/%02d-%02d:%02d:%02d.%03d] ", t.nMonth, t.nDay, t.nHour, t.nMinute,
                         t.nSecond, t.nMillisecond);
  if (stamp < 0 || static_cast<size_t>(stamp) >= sizeof(line)) stamp = 0;
  if (::vsnprintf(line + stamp, sizeof(line) - static_cast<size_t>(stamp), format, args) < 0) line[stamp] = '\0';

  // Text mode on the original platform: every line feed becomes CR LF.
  char out[2 * LOG_BUFFER_SIZE + 2];
  size_t n = 0;
  for (const char* p = line; *p != '\0'; ++p) {
    if (*p == '\n') out[n++] = '\r';
    out[n++] = *p;
  }
  out[n++] = '\r';
  out[n++] = '\n';

  char name[32];
  ::snprintf(name, sizeof(name), "RECClient-%02d%02d.log", t.nMonth % 100, t.nDay % 100);

  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  ReadFoldersLocked(st);
  if (!st.folders.bValid) return;
  ::mkdir(st.folders.szParent, 0700);  // failures (it exists) are ignored
  const bool made = ::mkdir(st.folders.szFolder, 0700) == 0;
  const uint64_t now = platform::MonotonicUs();
  if (made || st.nFolderFd < 0 || now - st.nCheckedUs >= FOLDER_RECHECK_US) {
    if (!OpenFolderLocked(st, now)) return;
  }
  int fd = OpenFileLocked(st, name);
  if (fd < 0 && errno != ELOOP) {
    // The folder we hold was removed or replaced meanwhile: look again.
    if (!OpenFolderLocked(st, now)) return;
    fd = OpenFileLocked(st, name);
  }
  if (fd < 0) return;
  struct stat s;
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != OurUid()) {
    ::close(fd);
    return;
  }
  if ((s.st_mode & 077) != 0) ::fchmod(fd, 0600);  // the lines carry customer data
  size_t off = 0;
  while (off < n) {
    ssize_t w = ::write(fd, out + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  ::close(fd);
}

void WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogV(format, args);
  va_end(args);
}

void WriteLogText(TextId id) { WriteLog("%s", GetText(id)); }

// The table's formats are fixed texts of our own; one that declares a number
// is used with exactly that (see FormatText).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void WriteLogText(TextId id, int n) {
  if (id < 0 || id >= TEXT_COUNT) return WriteLog("%s", "");
  if (g_texts[id].args != TEXT_ARGS_INT) return WriteLog("%s", g_texts[id].szCp949);
  WriteLog(g_texts[id].szCp949, n);
}
#pragma GCC diagnostic pop

std::string CurrentLogPath() {
  const platform::SLocalTime t = platform::GetLocalTime();
  char name[32];
  ::snprintf(name, sizeof(name), "/RECClient-%02d%02d.log", t.nMonth % 100, t.nDay % 100);
  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  ReadFoldersLocked(st);
  return std::string(st.folders.szFolder) + name;
}

void ReloadLogFolderForTest() {
  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  DropFolderLocked(st);
  st.bRead = false;
}

}  // namespace tessor
