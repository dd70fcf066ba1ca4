// Tells, with one non-blocking read, whether a held folder was moved away or
// removed since the last look: the log writer holds its folders open between
// lines, and an archiving script's `mv Tessor Tessor.old && mkdir Tessor`
// must send the very next line to the new folder.
//
// Plain data with no destructor: the log writer's state is never destroyed.
// The owner serialises every call (the log writer's lock).
#pragma once

namespace tessor::platform {

struct SFolderWatch {
  static constexpr int SLOTS = 2;  // the folder and its parent
  int nFd = -1;                    // inotify; -1: not made yet, -2: unavailable
  int nWd[SLOTS] = {-1, -1};
};

// Watches the folder held open as dirFd (the very folder, not whatever its
// path names now) in slot k, replacing the slot's earlier folder. False when
// it cannot be watched: the caller then relies on its own checks.
bool WatchHeldFolder(SFolderWatch* w, int k, int dirFd);
// True when a watched folder was moved, removed, or its watch lost since the
// last call (the news is consumed). One read() that does not block.
bool HeldFolderChanged(SFolderWatch* w);

}  // namespace tessor::platform
