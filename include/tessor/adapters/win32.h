/*
 * Windows helpers for Tessor hosts. The boxes themselves need no header:
 * tessor.dll shows a real modal MessageBoxW box by default (owned by the
 * host thread's active window), and exports the presenter for a host that
 * wants its boxes on a window of its own:
 *
 *   tessor_win32_use_message_boxes(hwnd);   any thread; NULL: owned by nothing
 *
 * (Earlier this header defined that function inline; the exported one has
 * the same name and use.) The presenter runs on the thread that shows the
 * box, often a receive thread, and blocks it until the agent closes the box.
 * An owner window makes the box modal to it: give one only if its thread
 * keeps running its message loop meanwhile (the host thread does, between
 * handlers); NULL is always safe.
 */
#ifndef TESSOR_ADAPTERS_WIN32_H
#define TESSOR_ADAPTERS_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <stdlib.h>

#include "tessor/tessor.h"

/* UTF-8 to a new UTF-16 text (free() it); invalid bytes become U+FFFD.
   NULL when memory runs out. */
static inline wchar_t* tessor_win32_widen(const char* utf8) {
  const char* in = utf8 != NULL ? utf8 : "";
  const int n = MultiByteToWideChar(CP_UTF8, 0, in, -1, NULL, 0);
  wchar_t* out = (wchar_t*)malloc(sizeof(wchar_t) * (size_t)(n > 0 ? n : 1));
  if (out == NULL) return NULL;
  if (n <= 0 || MultiByteToWideChar(CP_UTF8, 0, in, -1, out, n) <= 0) out[0] = L'\0';
  return out;
}

#endif
