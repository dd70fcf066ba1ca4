/*
 * Sets or unsets environment variables and counts the process's threads from /proc/self/task,
 * giving -1 when that folder cannot be opened.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <stdlib.h>

namespace tessor::platform {

bool SetEnvVar(const char* name, const char* value) {
  return (value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}

int ProcessThreadCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return -1;
  // Skips the "." and ".." entries.
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

}  // namespace tessor::platform
