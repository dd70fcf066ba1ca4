/*
 * Describes every status code of the C API in one table whose position is the code, and looks a
 * status up by its number.
 */
#include "control/Statuses.h"

#include <cstddef>

namespace tessor {

const std::vector<SStatusDesc>& StatusDescription() {
  // "bad_request" is the bridge's word for whatever it cannot name more
  // precisely; the page cannot have caused most of these.
  static const std::vector<SStatusDesc>* table = new std::vector<SStatusDesc>{
      {0, "OK", "ok", "", nullptr},
      {1, "E_INVALID_ARG", "invalid argument (a null pointer or an invalid handle)",
       "a null pointer or an invalid handle", "bad_request"},
      {2, "E_WRONG_THREAD", "called from a thread other than the control's host thread",
       "not the control's host thread", "bad_request"},
      {3, "E_UNKNOWN_NAME", "no such method, property or DISPID", "no such method, property or DISPID",
       "unknown_name"},
      {4, "E_ARG_COUNT", "wrong number of arguments", "wrong number of arguments", "arg_count"},
      {5, "E_ARG_TYPE", "an argument of the wrong type", "an argument of the wrong type", "arg_type"},
      {6, "E_OUT_OF_RANGE", "an integer outside its 16-bit range", "an integer outside its 16-bit range",
       "out_of_range"},
      {7, "E_UNKNOWN_PROGID", "no control class of that ProgID", "the factory knows no such class", "bad_request"},
      {8, "E_NOT_A_PROPERTY", "not a property", "", "unknown_name"},
      {9, "E_NOT_A_METHOD", "not a method", "", "unknown_name"},
      {10, "E_STATE", "not possible in the control's present state", "e.g. activating twice", "bad_request"},
      {11, "E_INTERNAL", "internal failure", "out of memory or an unexpected failure", "bad_request"},
      {12, "E_READ_ONLY", "the property cannot be written", "a write to a read-only property", "read_only"},
      {13, "E_THREAD_ENDED", "the host thread is exiting: only tessor_destroy is possible",
       "the host thread is exiting: only tessor_destroy works",
       "bad_request"},
  };
  return *table;
}

const SStatusDesc* FindStatus(int nCode) {
  const auto& all = StatusDescription();
  // E.g. -1 or 14 (one past the last row) gives nullptr.
  if (nCode < 0 || static_cast<size_t>(nCode) >= all.size()) return nullptr;
  return &all[static_cast<size_t>(nCode)];
}

}  // namespace tessor
