// What the bridge needs of the system besides its sockets and its peers'
// owners: the process's set-up, its own path, the environment and where its
// settings files live. posix/ for Linux, win/ for Windows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessor::bridge {

// Once at start: standard output written line by line (the test harnesses
// and the service manager read the "listening" line as it comes), a closed
// peer is an error rather than a signal, and room for many connections.
void PrepareProcess();

// The running program's own file; empty when the system does not say.
std::filesystem::path ExecutablePath();

// Sets an environment variable of this process (before any thread reads it).
void SetEnvironment(const char* name, const std::string& value);

// The default settings files, the machine's first, then the user's (which
// is left out when the user's folder is unknown). Either may be missing.
std::vector<std::string> DefaultConfigFiles();

// For the usage text: the default files and the default log folder.
extern const char CONFIG_FILES_TEXT[];
extern const char LOG_DIR_TEXT[];
// The separators of a folder's path, for the log folder's placeholder check.
extern const char LOG_DIR_SEPARATORS[];

}  // namespace tessor::bridge
