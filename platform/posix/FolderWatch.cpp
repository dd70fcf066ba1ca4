#include "platform/FolderWatch.h"

#include <errno.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tessor::platform {

bool WatchHeldFolder(SFolderWatch* w, int k, int dirFd) {
  if (k < 0 || k >= SFolderWatch::SLOTS) return false;
  if (w->nFd == -1) {
    w->nFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->nFd < 0) w->nFd = -2;  // no more instances: the once-a-second check remains
  }
  if (w->nFd < 0 || dirFd < 0) return false;
  // The descriptor's own link names the held folder itself, so a folder
  // replaced between its opening and this call is not watched by mistake.
  char path[64];
  ::snprintf(path, sizeof(path), "/proc/self/fd/%d", dirFd);
  const int wd = ::inotify_add_watch(w->nFd, path, IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
  if (wd < 0) return false;
  // Adding the same folder again answers the same watch; a folder that
  // replaced an earlier one frees the earlier one's watch.
  const int old = w->nWd[k];
  w->nWd[k] = wd;
  if (old >= 0 && old != wd && old != w->nWd[1 - k]) ::inotify_rm_watch(w->nFd, old);
  return true;
}

bool HeldFolderChanged(SFolderWatch* w) {
  if (w->nFd < 0) return false;
  alignas(struct inotify_event) char buf[4096];
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(w->nFd, buf, sizeof(buf));
    if (n > 0) {
      changed = true;  // only our two kinds of event (and IN_IGNORED, a watch gone) arrive
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return changed;  // EAGAIN: nothing (more) happened
  }
}

}  // namespace tessor::platform
