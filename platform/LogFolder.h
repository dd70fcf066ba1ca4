// The log writer's folder and day files: where a line is appended, with the
// checks that keep the lines in a folder of the user's own. Every call is
// serialised by the log writer's lock; the state is never destroyed
// (receive threads may log while static objects go away at exit).
#pragma once

#include <cstddef>
#include <string>

#include "platform/Paths.h"

namespace tessor::platform {

struct SLogFolderState;

// The state, made at the first use and never freed.
SLogFolderState* LogFolderState();
// The folders as read from the environment at the first use (ReadLogFolders).
const SLogFolders& LogFolders(SLogFolderState* st);
// Appends one whole line to the day's file `name` in the log folder, making
// the folders when they are missing. `second` counts local seconds: the held
// folders are looked at again at least once per second. Answers nullptr
// when the line was written, else a fixed text saying why it was dropped.
const char* AppendLogLine(SLogFolderState* st, const char* name, long second, const char* data, size_t n);
// The path of the day's file `name`.
std::string LogFilePath(SLogFolderState* st, const char* name);
// Forgets the held folders and the environment read (tests).
void ReloadLogFolders(SLogFolderState* st);

}  // namespace tessor::platform
