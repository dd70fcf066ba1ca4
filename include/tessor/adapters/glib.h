/*
 * Tessor loop adapter for GLib: runs the host loop of the calling thread
 * inside a GMainContext, so that a GTK or other GLib program drives the
 * control from its own main loop, with no busy polling.
 *
 *   tessor_control* ctl;
 *   tessor_create(TESSOR_PROGID_CONTROL, &ctl);
 *   tessor_activate(ctl);                       this thread is the host thread
 *   GSource* src = tessor_glib_attach(NULL);    NULL: the default context
 *   g_main_loop_run(loop);
 *   tessor_glib_detach(src);
 *
 * The source watches the loop's descriptor, which turns readable when work
 * is waiting or a timer is due, and hands the loop's next deadline to the
 * context as its poll timeout as well; it dispatches at either.
 *
 * C++ handlers (tessor.hpp): an exception cannot be carried through GLib's
 * C frames, so g_main_loop_run never throws one. Each exception that a
 * handler throws under this source goes at once, on the host thread, to the
 * function given to tessor::api::SetStrayExceptionHandler, or to standard
 * error (with its what()) when none is set; the loop goes on, and the
 * exception does not come out of any later call. A handler that must stop
 * the program catches its exception itself.
 *
 * Threads: the host loop belongs to the thread that attaches it, and the
 * context must be iterated on that thread only. Detach before the context
 * goes; detaching leaves the loop's descriptor open.
 */
#ifndef TESSOR_ADAPTERS_GLIB_H
#define TESSOR_ADAPTERS_GLIB_H

#include <glib.h>

#include "tessor/tessor.h"

typedef struct tessor_glib_source {
  GSource base;
  gpointer tag; /* the descriptor's entry in the source */
} tessor_glib_source;

static inline gboolean tessor_glib_prepare_(GSource* source, gint* timeout) {
  const int next = tessor_loop_next_deadline_ms();
  (void)source;
  *timeout = next; /* -1: no timer, wait for the descriptor only */
  return next == 0;
}

static inline gboolean tessor_glib_check_(GSource* source) {
  tessor_glib_source* self = (tessor_glib_source*)source;
  if (g_source_query_unix_fd(source, self->tag) & G_IO_IN) return TRUE;
  return tessor_loop_next_deadline_ms() == 0;
}

static inline gboolean tessor_glib_dispatch_(GSource* source, GSourceFunc callback, gpointer user) {
  (void)source;
  (void)callback;
  (void)user;
  tessor_loop_dispatch();
  return G_SOURCE_CONTINUE;
}

static inline GSourceFuncs* tessor_glib_funcs_(void) {
  static GSourceFuncs funcs = {tessor_glib_prepare_, tessor_glib_check_, tessor_glib_dispatch_, NULL, NULL, NULL};
  return &funcs;
}

/* Binds the calling thread's host loop to context (NULL: the default
   context) and answers the attached source, or NULL when the loop has no
   descriptor. */
static inline GSource* tessor_glib_attach(GMainContext* context) {
  const int fd = tessor_loop_fd();
  GSource* source;
  if (fd < 0) return NULL;
  source = g_source_new(tessor_glib_funcs_(), sizeof(tessor_glib_source));
  ((tessor_glib_source*)source)->tag = g_source_add_unix_fd(source, fd, G_IO_IN);
  g_source_set_name(source, "tessor host loop");
  g_source_attach(source, context);
  return source;
}

/* Unbinds and frees a source of tessor_glib_attach (NULL is ignored). The
   loop keeps its work and timers for the next attach or another driver. */
static inline void tessor_glib_detach(GSource* source) {
  if (source == NULL) return;
  g_source_destroy(source);
  g_source_unref(source);
}

#endif /* TESSOR_ADAPTERS_GLIB_H */
