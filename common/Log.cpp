#include "common/Log.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "common/LogHook.h"
#include "platform/Clock.h"
#include "platform/Journal.h"
#include "platform/LogFolder.h"
#include "platform/Thread.h"

namespace tessor {

namespace {
// Serialises whole lines. Never destroyed: receive threads may log while
// static objects go away at exit.
std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The writer's own state; guarded by LogLock(), never destroyed. The
// folders and files are the platform's (platform/LogFolder.h).
struct SLogState {
  platform::SLogFolderState* pFolder = platform::LogFolderState();
  uint64_t nWarnedMs = 0;  // monotonic time of the last dropped-line warning
  bool bWarned = false;
};

constexpr uint64_t WARN_EVERY_MS = 60 * 1000;

// Why a line is dropped, said once a minute on standard error and to the log
// hook: a user whose folder is taken must not lose their log unnoticed.
// Filled under the writer's lock; said, and then the line itself passed to
// the hook, when it goes out of scope (declared before the lock, so after
// the lock is released). One object makes both hook calls: a hook that ends
// its thread (pthread_exit) in the first unwinds out of this destructor, and
// no second hook call may then run inside that unwind (a destructor run by
// an unwind that throws aborts the process). noexcept(false) for the same
// unwind, which a noexcept destructor would turn into an abort.
class CAfterLock {
 public:
  // line need not end in a zero: the writer puts its CR LF right behind it.
  CAfterLock(const char* line, size_t len) : m_szLine(line), m_nLine(len) {}
  CAfterLock(const CAfterLock&) = delete;
  CAfterLock& operator=(const CAfterLock&) = delete;
  ~CAfterLock() noexcept(false) {
    if (m_nLen != 0) {
      platform::WriteStderrLine(platform::PRIORITY_WARNING, std::string_view(m_szText, m_nLen));
      PassLineToLogHook(m_szText, m_nLen);
    }
    PassLineToLogHook(m_szLine, m_nLine);
  }
  // Under the writer's lock: says why, unless it was said less than a
  // minute ago.
  void SetDropped(SLogState& st, const char* why) {
    const uint64_t now = platform::MonotonicMs();
    if (st.bWarned && now - st.nWarnedMs < WARN_EVERY_MS) return;
    st.bWarned = true;
    st.nWarnedMs = now;
    const platform::SLogFolders& folders = platform::LogFolders(st.pFolder);
    const int n = ::snprintf(m_szText, sizeof(m_szText), "tessor: log lines are dropped: %s: %s",
                             folders.szFolder[0] != '\0' ? folders.szFolder : "(a log folder path that is too long)", why);
    m_nLen = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof(m_szText) ? static_cast<size_t>(n) : sizeof(m_szText) - 1);
  }

 private:
  const char* m_szLine;
  size_t m_nLine;
  char m_szText[platform::LOG_FOLDER_MAX + 160];
  size_t m_nLen = 0;
};

SLogState& State() {
  static SLogState* state = new SLogState;
  return *state;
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

  CAfterLock after(line, len);  // the warning and the hook calls, after the lock
  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  const char* why = platform::AppendLogLine(st.pFolder, name, second, out, n);
  if (why != nullptr) after.SetDropped(st, why);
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
  return platform::LogFilePath(State().pFolder, name);
}

void ReloadLogFolderForTest() {
  std::lock_guard<std::mutex> guard(LogLock());
  SLogState& st = State();
  platform::ReloadLogFolders(st.pFolder);
  st.bWarned = false;
}

}  // namespace tessor
