#include "DefaultBoxHost.h"

#include <string.h>

#include "tessor/tessor.h"

/* Zeroes every other field and stores the caller's pointer, so the string must still be live when
   the invoke runs. */
static tessor_value text_arg(const char* s) {
  tessor_value v;
  memset(&v, 0, sizeof(v));
  v.type = TESSOR_TEXT;
  v.text = s;
  return v;
}

int box_host_start(box_host* h, unsigned short port) {
  tessor_control* ctl = NULL;
  tessor_value args[2];
  tessor_value r;
  /* Zeroing first means a start that fails early leaves control and window NULL, and box_host_stop
     skips whichever is NULL. */
  memset(h, 0, sizeof(*h));
  h->window = CreateWindowExW(0, L"STATIC", L"Desk", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 200, NULL, NULL,
                              GetModuleHandleW(NULL), NULL);
  if (h->window == NULL) {
    h->failed = "CreateWindowExW (no display?)";
    return 1;
  }
  /* Makes this window the thread's active one before the control exists, so it is there to own any
     box the control shows. */
  SetForegroundWindow(h->window);
  SetActiveWindow(h->window);
  if (tessor_create(TESSOR_PROGID_CONTROL, &ctl) != TESSOR_OK || tessor_activate(ctl) != TESSOR_OK) {
    h->failed = "tessor_create/tessor_activate";
    return 1;
  }
  h->control = ctl;
  args[0] = text_arg("127.0.0.1");
  memset(&args[1], 0, sizeof(args[1]));
  args[1].type = TESSOR_I2;
  args[1].i = (int16_t)port;
  memset(&r, 0, sizeof(r));
  /* Both the call and the method's answer must succeed; any answer other than 1 counts as a
     refused connection. */
  if (tessor_invoke(ctl, "ConnectToORV", args, 2, &r) != TESSOR_OK || r.i != 1) {
    h->failed = "ConnectToORV";
    return 1;
  }
  return 0;
}

int box_host_login(box_host* h, const char* ext, const char* agent, const char* password, const char* tenant) {
  tessor_value args[4];
  tessor_value r;
  args[0] = text_arg(ext);
  args[1] = text_arg(agent);
  args[2] = text_arg(password);
  args[3] = text_arg(tenant);
  memset(&r, 0, sizeof(r));
  /* Answers -1 only when the invoke itself fails; otherwise it answers the method's own integer
     result unchanged. */
  if (tessor_invoke((tessor_control*)h->control, "LoginToORV", args, 4, &r) != TESSOR_OK) return -1;
  return r.i;
}

int box_host_run_until(int (*done)(void* user), void* user, int ms) { return tessor_loop_run_until(done, user, ms); }

void box_host_stop(box_host* h) {
  /* Destroys the control before the window, and clears each field so a second stop does nothing. */
  if (h->control != NULL) tessor_destroy((tessor_control*)h->control);
  h->control = NULL;
  if (h->window != NULL) DestroyWindow(h->window);
  h->window = NULL;
}
