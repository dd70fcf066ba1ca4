/*
 * Reads the local wall-clock time once with GetLocalTime and copies each field into SLocalTime,
 * with months and days counting from 1.
 */
#include <windows.h>

#include "platform/Native.h"

namespace tessor::platform::native {

SLocalTime ReadLocalTime() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  SLocalTime t;
  t.nYear = st.wYear;
  t.nMonth = st.wMonth;
  t.nDay = st.wDay;
  t.nHour = st.wHour;
  t.nMinute = st.wMinute;
  t.nSecond = st.wSecond;
  t.nMillisecond = st.wMilliseconds;
  return t;
}

}  // namespace tessor::platform::native
