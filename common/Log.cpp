#include "common/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "common/LogHook.h"
#include "platform/Clock.h"
#include "platform/FolderWatch.h"
#include "platform/Journal.h"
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

// The writer's state; guarded by LogLock(), never destroyed.
//
// Each line makes the two folders (the folder's parent, then the folder),
// opens the day's file, writes and closes it. The folders are made and the
// file opened relative to descriptors of their parents, held between
// lines, so that a line walks no long path; the folder's descriptor is
// opened with O_NOFOLLOW and checked to be a real directory of our own, so
// the folder checked is the folder written to. The descriptors are opened
// again from the paths when a folder had to be made anew, when the file
// cannot be opened, at the first line of every second, and at the line
// after the kernel reported a held folder moved away or removed (one
// read that does not block per line), so a folder replaced by an
// archiving script gets the very next line.
struct SLogState {
  bool bRead = false;  // folders read from the environment
  platform::SLogFolders folders{};
  char szGrand[platform::LOG_FOLDER_MAX] = {};   // the parent's parent
  const char* pParentName = ".";                 // the parent, inside szGrand
  const char* pFolderName = ".";                 // the folder, inside the parent
  int nGrandFd = -1;
  int nParentFd = -1;
  int nFolderFd = -1;  // checked: a real directory of our own
  bool bFolderPrivate = false;  // nobody else may make or replace files in it
  long nCheckedSecond = -1;  // the local second of the last opening
  char szCheckedFile[20] = {};  // the file last checked in this folder ("": none)
  platform::SFolderWatch watch;  // the folder (slot 0) and its parent (slot 1)
  uint64_t nWarnedMs = 0;        // monotonic time of the last dropped-line warning
  bool bWarned = false;
};

constexpr uint64_t WARN_EVERY_MS = 60 * 1000;

// Why a line is dropped, said once a minute on standard error and to the log
// hook: a user whose folder is taken must not lose their log unnoticed.
// Filled under the writer's lock, said after it is released (declared
// before the lock).
class CDropWarning {
 public:
  CDropWarning() = default;
  CDropWarning(const CDropWarning&) = delete;
  CDropWarning& operator=(const CDropWarning&) = delete;
  ~CDropWarning() {
    if (m_nLen == 0) return;
    platform::WriteStderrLine(platform::PRIORITY_WARNING, std::string_view(m_szText, m_nLen));
    PassLineToLogHook(m_szText, m_nLen);
  }
  // Under the writer's lock: says why, unless it was said less than a
  // minute ago.
  void Set(SLogState& st, const char* why) {
    const uint64_t now = platform::MonotonicMs();
    if (st.bWarned && now - st.nWarnedMs < WARN_EVERY_MS) return;
    st.bWarned = true;
    st.nWarnedMs = now;
    const int n = ::snprintf(m_szText, sizeof(m_szText), "tessor: log lines are dropped: %s: %s",
                             st.folders.bValid ? st.folders.szFolder : "(a log folder path that is too long)", why);
    m_nLen = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof(m_szText) ? static_cast<size_t>(n) : sizeof(m_szText) - 1);
  }

 private:
  char m_szText[platform::LOG_FOLDER_MAX + 160];
  size_t m_nLen = 0;
};

SLogState& State() {
  static SLogState* state = new SLogState;
  return *state;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void DropFoldersLocked(SLogState& st) {
  CloseFd(st.nGrandFd);
  CloseFd(st.nParentFd);
  CloseFd(st.nFolderFd);
  st.nCheckedSecond = -1;
}

// The last part of a path that has no trailing slash ("." for "/").
const char* BaseName(const char* path) {
  const char* slash = ::strrchr(path, '/');
  if (slash == nullptr) return path;
  return slash[1] != '\0' ? slash + 1 : ".";
}

void ReadFoldersLocked(SLogState& st) {
  if (st.bRead) return;
  st.bRead = true;
  platform::ReadLogFolders(&st.folders);
  const char* parent = st.folders.szParent;
  const char* slash = ::strrchr(parent, '/');
  if (slash == nullptr || slash == parent) {
    ::strcpy(st.szGrand, slash == nullptr ? "." : "/");
  } else {
    ::memcpy(st.szGrand, parent, static_cast<size_t>(slash - parent));
    st.szGrand[slash - parent] = '\0';
  }
  st.pParentName = BaseName(parent);
  // The folder inside its parent; a folder that does not lie directly in
  // the parent text (a relative one) is only ever used by its whole path.
  const size_t np = ::strlen(parent);
  const char* folder = st.folders.szFolder;
  st.pFolderName = (::strncmp(folder, parent, np) == 0 && (folder[np] == '/' || parent[np - 1] == '/'))
                       ? BaseName(folder)
                       : nullptr;
}

// Why the folder last failed to open ("": it opened); a static text.
const char* g_szFolderWhy = "";  // guarded by LogLock()

void OpenFolderLocked(SLogState& st) {
  CloseFd(st.nFolderFd);
  st.szCheckedFile[0] = '\0';
  st.bFolderPrivate = false;
  const int fd = st.nParentFd >= 0 && st.pFolderName != nullptr
                     ? ::openat(st.nParentFd, st.pFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : ::open(st.folders.szFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    g_szFolderWhy = errno == ELOOP || errno == ENOTDIR ? "it is a symbolic link or not a folder" : ::strerror(errno);
    return;
  }
  struct stat s;
  if (::fstat(fd, &s) != 0 || !S_ISDIR(s.st_mode) || s.st_uid != OurUid()) {
    g_szFolderWhy = "it belongs to another user";
    ::close(fd);
    return;
  }
  g_szFolderWhy = "";
  st.nFolderFd = fd;
  st.bFolderPrivate = (s.st_mode & 022) == 0;
  platform::WatchHeldFolder(&st.watch, 0, fd);
}

void OpenParentLocked(SLogState& st) {
  CloseFd(st.nParentFd);
  st.nParentFd = ::open(st.folders.szParent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  platform::WatchHeldFolder(&st.watch, 1, st.nParentFd);
}

void OpenAllLocked(SLogState& st, long second) {
  CloseFd(st.nGrandFd);
  st.nGrandFd = ::open(st.szGrand, O_PATH | O_DIRECTORY | O_CLOEXEC);
  OpenParentLocked(st);
  OpenFolderLocked(st);
  st.nCheckedSecond = second;
}

// Makes a folder in its held parent, or by its whole path without one;
// true when it was made now (it did not exist).
bool MakeFolder(int parentFd, const char* name, const char* path) {
  if (parentFd >= 0 && name != nullptr) return ::mkdirat(parentFd, name, 0700) == 0;
  return ::mkdir(path, 0700) == 0;
}

int OpenFileLocked(SLogState& st, const char* name) {
  if (st.nFolderFd < 0) return -1;
  return ::openat(st.nFolderFd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

char* Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + (v / 10) % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// "RECClient-MMDD.log" of the given time.
void DayFileName(const platform::SLocalTime& t, char (&name)[20]) {
  ::memcpy(name, "RECClient-", 10);
  Put2(Put2(name + 10, t.nMonth % 100), t.nDay % 100);
  ::memcpy(name + 14, ".log", 5);
}
}  // namespace

void WriteLogV(const char* format, va_list args) {
  const platform::SLocalTime t = platform::GetLocalTime();  // one reading for line and file name
  // The stamped line "[MM/DD-hh:mm:ss.mmm] message", cut at 4095 characters.
  char line[LOG_BUFFER_SIZE];
  constexpr size_t STAMP = 21;
  char* p = line;
  *p++ = '[';
  p = Put2(p, t.nMonth % 100);
  *p++ = '/';
  p = Put2(p, t.nDay % 100);
  *p++ = '-';
  p = Put2(p, t.nHour % 100);
  *p++ = ':';
  p = Put2(p, t.nMinute % 100);
  *p++ = ':';
  p = Put2(p, t.nSecond % 100);
  *p++ = '.';
  const int ms = t.nMillisecond % 1000;
  *p++ = static_cast<char>('0' + ms / 100);
  p = Put2(p, ms % 100);
  *p++ = ']';
  *p++ = ' ';
  if (::vsnprintf(line + STAMP, sizeof(line) - STAMP, format, args) < 0) line[STAMP] = '\0';

  // Text mode on the original platform: every line feed becomes CR LF. A
  // line without one (nearly all) is written from where it was formatted.
  size_t len = ::strlen(line);
  char crlf[2 * LOG_BUFFER_SIZE + 2];
  char* out = line;
  size_t n = len;
  if (::memchr(line, '\n', len) != nullptr) {
    out = crlf;
    n = 0;
    for (size_t k = 0; k < len; ++k) {
      if (line[k] == '\n') crlf[n++] = '\r';
      crlf[n++] = line[k];
    }
  } else if (len + 2 > sizeof(line)) {
    out = crlf;
    ::memcpy(crlf, line, len);
  }
  out[n++] = '\r';
  out[n++] = '\n';

  char name[20];
  DayFileName(t, name);
  const long second = ((static_cast<long>(t.nDay) * 24 + t.nHour) * 60 + t.nMinute) * 60 + t.nSecond;

  const CLogHookCall hook(line, len);  // after the lock below is released
  CDropWarning warning;                // likewise, and before the line's hook call
  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  ReadFoldersLocked(st);
  if (!st.folders.bValid) return warning.Set(st, "the path is too long");
  // The read comes first so that its news is consumed on a new second too.
  if (platform::HeldFolderChanged(&st.watch) || second != st.nCheckedSecond) OpenAllLocked(st, second);
  // Failures (it exists) are ignored; a folder made anew is opened anew.
  if (MakeFolder(st.nGrandFd, st.pParentName, st.folders.szParent)) {
    OpenParentLocked(st);
    OpenFolderLocked(st);
  }
  if (MakeFolder(st.nParentFd, st.pFolderName, st.folders.szFolder) || st.nFolderFd < 0) OpenFolderLocked(st);
  if (st.nFolderFd < 0) return warning.Set(st, g_szFolderWhy);  // not a real folder of ours: dropped
  int fd = OpenFileLocked(st, name);
  if (fd < 0 && errno != ELOOP) {
    // A folder we hold was removed or replaced meanwhile: look again.
    OpenAllLocked(st, second);
    fd = OpenFileLocked(st, name);
  }
  if (fd < 0) return warning.Set(st, errno == ELOOP ? "the day's file is a symbolic link" : ::strerror(errno));
  // The file itself (regular, ours, private) is checked when its folder was
  // opened (at least once a second) and whenever someone else could have
  // put it there: in a folder that is ours and closed to others, nobody
  // else can make or replace a file between two checks.
  if (!st.bFolderPrivate || ::strcmp(st.szCheckedFile, name) != 0) {
    struct stat s;
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != OurUid()) {
      ::close(fd);
      return warning.Set(st, "the day's file is not a file of this user");
    }
    if ((s.st_mode & 077) != 0) ::fchmod(fd, 0600);  // the lines carry customer data
    ::memcpy(st.szCheckedFile, name, sizeof(st.szCheckedFile));
  }
  size_t off = 0;
  while (off < n) {
    ssize_t w = ::write(fd, out + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      warning.Set(st, w < 0 ? ::strerror(errno) : "nothing could be written");  // a full disk
      break;
    }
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
  char name[20];
  DayFileName(platform::GetLocalTime(), name);
  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  ReadFoldersLocked(st);
  return std::string(st.folders.szFolder) + "/" + name;
}

void ReloadLogFolderForTest() {
  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  DropFoldersLocked(st);
  st.bRead = false;
  st.bWarned = false;
}

}  // namespace tessor
