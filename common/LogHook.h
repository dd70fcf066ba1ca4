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

#include <stddef.h>

namespace tessor {

using LogHookFn = void (*)(void* user, const char* line);

// Any thread; fn null removes the hook.
void SetLogHook(LogHookFn fn, void* user);
// Hands one line (CP949, len bytes, without its line end) to the hook, if
// one is set. Throws nothing but the forced unwind of a hook that ends its
// thread.
void PassLineToLogHook(const char* line, size_t len);

}  // namespace tessor
