// The host's log hook: every line the log writer makes also goes, in UTF-8
// and without its line end, to one process-wide callback, on the thread
// that wrote the line, after the line went to the daily file.
//
// Hook calls are serialised by the hook's lock (so a hook needs no lock of
// its own), and a line written from inside the hook (the hook calling into
// the library) goes to the file only. Once SetLogHook has returned, the
// previous hook runs on no thread any more, unless SetLogHook was called
// from inside that very hook.
#pragma once

namespace tessor {

using LogHookFn = void (*)(void* user, const char* line);

// Any thread; fn null removes the hook.
void SetLogHook(LogHookFn fn, void* user);
// Hands one line (CP949, without its line end) to the hook, if one is set.
void PassLineToLogHook(const char* line);

// Passes the line when it goes out of scope: declared before the writer's
// own lock, it runs after that lock is released, whatever way the writer
// leaves.
class CLogHookCall {
 public:
  explicit CLogHookCall(const char* line) : m_szLine(line) {}
  ~CLogHookCall() { PassLineToLogHook(m_szLine); }
  CLogHookCall(const CLogHookCall&) = delete;
  CLogHookCall& operator=(const CLogHookCall&) = delete;

 private:
  const char* m_szLine;
};

}  // namespace tessor
