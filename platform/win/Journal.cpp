// Windows has no journal on standard error: lines stay plain.
#include <stdio.h>
#include <string.h>

#include "platform/Journal.h"

namespace tessor::platform {

bool StderrIsJournal() { return false; }

void WriteStderrLine(EPriority, std::string_view line) {
  char buf[1024];
  if (line.size() + 1 <= sizeof(buf)) {
    ::memcpy(buf, line.data(), line.size());
    buf[line.size()] = '\n';
    // One write, so that lines of two threads never interleave.
    ::fwrite(buf, 1, line.size() + 1, stderr);
  } else {
    const std::string whole = std::string(line) + '\n';
    ::fwrite(whole.data(), 1, whole.size(), stderr);
  }
  ::fflush(stderr);
}

}  // namespace tessor::platform
