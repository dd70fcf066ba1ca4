// A C host as a desktop is written: a top-level window of its own, active,
// on the thread that runs the control and its loop; no box presenter.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct box_host {
  HWND window;          /* the host's own top-level window */
  void* control;        /* tessor_control* */
  const char* failed;   /* the step that failed, or NULL */
} box_host;

/* Makes the window (shown and active) and a control connected to
   127.0.0.1:port on its main slot. 0 on success. */
int box_host_start(box_host* h, unsigned short port);
/* LoginToORV with these texts; answers the method's result. */
int box_host_login(box_host* h, const char* ext, const char* agent, const char* password, const char* tenant);
/* Runs the host loop (which also runs the thread's window messages) until
   done(user) answers non-zero or ms pass; answers done's last value. */
int box_host_run_until(int (*done)(void* user), void* user, int ms);
/* Destroys the control and the window. */
void box_host_stop(box_host* h);

#ifdef __cplusplus
}
#endif
