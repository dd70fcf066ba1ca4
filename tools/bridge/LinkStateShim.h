// Until the link state of the C API is part of this tree: the same shapes,
// every slot reported as "none".
#pragma once

#include <tessor/tessor.h>

#ifndef TESSOR_VERSION_MAJOR
extern "C" {
typedef enum tessor_link_slot { TESSOR_LINK_MAIN = 0, TESSOR_LINK_SUB = 1 } tessor_link_slot;
typedef enum tessor_link_state_kind {
  TESSOR_LINK_NONE = 0,
  TESSOR_LINK_CONNECTED = 1,
  TESSOR_LINK_RECEIVING = 2,
  TESSOR_LINK_LOST = 3
} tessor_link_state_kind;
typedef struct tessor_link_state {
  tessor_link_state_kind state;
  char server[256];
  int port;
} tessor_link_state;
typedef void (*tessor_link_state_fn)(void* user, tessor_link_slot slot, const tessor_link_state* state);
}
inline const char* tessor_link_state_name(tessor_link_state_kind s) {
  static const char* const names[] = {"none", "connected", "receiving", "lost"};
  return s >= 0 && s <= 3 ? names[s] : "none";
}
inline tessor_status tessor_get_link_state(tessor_control*, tessor_link_slot, tessor_link_state* out) {
  *out = tessor_link_state{};
  return TESSOR_OK;
}
inline tessor_status tessor_set_link_state_handler(tessor_control*, tessor_link_state_fn, void*) { return TESSOR_OK; }
#endif
