// Windows: no watch on a held folder. The log writer's own checks (the
// folders looked at again every second and whenever a file cannot be
// opened) remain.
#include "platform/FolderWatch.h"

namespace tessor::platform {

bool WatchHeldFolder(SFolderWatch*, int, int) { return false; }

bool HeldFolderChanged(SFolderWatch*) { return false; }

}  // namespace tessor::platform
