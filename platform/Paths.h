// Where the diagnostic log lives. The original drive folder maps to the
// user's own ${TMPDIR:-/tmp}/Tessor-USER (USER the effective user's login
// name, or its number): one folder shared by every user of the machine would
// belong to the first and drop everybody else's lines. TESSOR_LOG_DIR
// replaces the whole folder; a "%u" in its own name (the last part) stands
// for the user, so that one setting gives each user a folder of their own,
// and "%%" for a literal '%'.
#pragma once

#include <cstddef>

namespace tessor::platform {

constexpr size_t LOG_FOLDER_MAX = 4096;

struct SLogFolders {
  char szParent[LOG_FOLDER_MAX];  // created first (see bMakeParent), failure ignored
  char szFolder[LOG_FOLDER_MAX];  // the folder that holds RECClient-MMDD.log
  // False when the folder's name holds the user: its parent is then one
  // folder for every user, and the first user would make it theirs alone.
  bool bMakeParent;
  bool bValid;                    // false: the folder text cannot be used
  const char* pWhy;               // when not bValid, why (a fixed text)
};

// Reads TESSOR_LOG_DIR, TMPDIR and the user's name now. The log writer calls it once, at its
// first line, so that no line reads the environment while a host thread may
// be changing it.
void ReadLogFolders(SLogFolders* out);

// Writes the configured folder `text` with its placeholders replaced
// ("%u": `user`; "%%": '%') to out. `separators` are the system's ("/", or
// "\\/" on Windows); *pUsesUser tells whether a "%u" was replaced. Answers
// nullptr, or why the text is no log folder: a '%' followed by anything
// else, a "%u" in a folder above the folder's own name (the first user
// would make that folder and lock everyone else out), a result that does
// not fit.
const char* ExpandLogFolderName(const char* text, const char* user, const char* separators, char* out, size_t size,
                                bool* pUsesUser = nullptr);

}  // namespace tessor::platform
