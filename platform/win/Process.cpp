#include <windows.h>
#include <tlhelp32.h>

#include <stdlib.h>

#include "platform/Process.h"

namespace tessor::platform {

bool SetEnvVar(const char* name, const char* value) {
  // The C runtime's copy (getenv) and the system's (GetEnvironmentVariable)
  // both: the library reads the latter, C code the former.
  const bool crt = ::_putenv_s(name, value != nullptr ? value : "") == 0;
  return ::SetEnvironmentVariableA(name, value) != 0 && crt;
}

int ProcessThreadCount() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof(te);
  for (BOOL ok = ::Thread32First(snap, &te); ok; ok = ::Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == self) ++n;
  ::CloseHandle(snap);
  return n;
}

}  // namespace tessor::platform
