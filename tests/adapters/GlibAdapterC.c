/* The GLib adapter compiled as C: the test attaches and detaches through
   these, as a C host would. */
#include "tessor/adapters/glib.h"

GSource* AttachFromC(GMainContext* context) { return tessor_glib_attach(context); }
void DetachFromC(GSource* source) { tessor_glib_detach(source); }
