#include "platform/Journal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessor::platform {

namespace {
bool ReadJournalStream() {
  const char* value = ::getenv("JOURNAL_STREAM");
  if (value == nullptr || *value == '\0') return false;
  unsigned long long dev = 0, ino = 0;
  if (::sscanf(value, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat s;
  // A child of the service that has its own standard error keeps the
  // variable: only the stream it names is the journal.
  if (::fstat(STDERR_FILENO, &s) != 0) return false;
  return static_cast<unsigned long long>(s.st_dev) == dev && static_cast<unsigned long long>(s.st_ino) == ino;
}
}  // namespace

bool StderrIsJournal() {
  static const bool journal = ReadJournalStream();
  return journal;
}

void WriteStderrLine(EPriority priority, std::string_view line) {
  char buf[1024];
  size_t n = 0;
  if (StderrIsJournal()) {
    buf[n++] = '<';
    buf[n++] = static_cast<char>('0' + static_cast<int>(priority) % 10);
    buf[n++] = '>';
  }
  if (n + line.size() + 1 <= sizeof(buf)) {
    ::memcpy(buf + n, line.data(), line.size());
    n += line.size();
    buf[n++] = '\n';
    // One write, so that lines of two threads never interleave.
    ::fwrite(buf, 1, n, stderr);
    ::fflush(stderr);
    return;
  }
  const std::string whole = FormatStderrLine(priority, line, StderrIsJournal());
  ::fwrite(whole.data(), 1, whole.size(), stderr);
  ::fflush(stderr);
}

}  // namespace tessor::platform
