// Where the diagnostic log lives. The original drive folder maps to the
// user's own ${TMPDIR:-/tmp}/Tessor-USER (USER the effective user's login
// name, or its number): one folder shared by every user of the machine would
// belong to the first and drop everybody else's lines. TESSOR_LOG_DIR
// replaces the whole folder.
#pragma once

#include <cstddef>

namespace tessor::platform {

constexpr size_t LOG_FOLDER_MAX = 4096;

struct SLogFolders {
  char szParent[LOG_FOLDER_MAX];  // created first, failure ignored
  char szFolder[LOG_FOLDER_MAX];  // the folder that holds RECClient-MMDD.log
  bool bValid;                    // false: the folder text is too long to use
};

// Reads TESSOR_LOG_DIR, TMPDIR and the user's name now. The log writer calls it once, at its
// first line, so that no line reads the environment while a host thread may
// be changing it.
void ReadLogFolders(SLogFolders* out);

}  // namespace tessor::platform
