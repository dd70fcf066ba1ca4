/*
 * Tessor message boxes as real Windows dialogs, for hosts that want them
 * (the library's default writes a box to standard error and counts it
 * closed with OK at once).
 *
 *   #include "tessor/adapters/win32.h"
 *   tessor_win32_use_message_boxes(NULL);   any thread, once
 *
 * The presenter runs on the thread that shows the box, often a receive
 * thread, and blocks it until the agent closes the box. The texts arrive in
 * UTF-8 and are shown as plain text through MessageBoxW; the style keeps the
 * box's icon, foreground and topmost bits. An owner window makes the box
 * modal to it: give one only if its thread keeps running its message loop
 * meanwhile (the host thread does, between handlers); NULL is always safe.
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

/* The presenter itself (tessor_msgbox_fn); user is the owner HWND or NULL. */
static inline int tessor_win32_msgbox(void* user, const char* caption, const char* text, unsigned style) {
  const UINT keep = MB_ICONMASK | MB_SETFOREGROUND | MB_TOPMOST;
  wchar_t* wcaption = tessor_win32_widen(caption);
  wchar_t* wtext = tessor_win32_widen(text);
  int answer = 0;
  if (wcaption != NULL && wtext != NULL)
    answer = MessageBoxW((HWND)user, wtext, wcaption, MB_OK | (style & keep) | (user == NULL ? MB_TASKMODAL : 0));
  free(wcaption);
  free(wtext);
  return answer != 0 ? answer : IDOK; /* no box could be shown: counted as closed */
}

/* Installs the presenter for the whole process; owner may be NULL. */
static inline void tessor_win32_use_message_boxes(HWND owner) {
  tessor_set_msgbox_presenter(&tessor_win32_msgbox, (void*)owner);
}

#endif
