/*
 * Prepares the process on Linux and names the places it reads. It sets line-buffered output and
 * ignores SIGPIPE, raises the descriptor limit, and reads its path from /proc. It also builds the
 * machine and per-user settings paths from the environment.
 */
#include "tools/bridge/platform/Process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tessor::bridge {

const char CONFIG_FILES_TEXT[] = "/etc/tessor/bridge.conf and ~/.config/tessor/bridge.conf";
const char LOG_DIR_TEXT[] = "${TMPDIR:-/tmp}/Tessor-USER";
const char LOG_DIR_SEPARATORS[] = "/";

void PrepareProcess() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // A thousand connections need more than the usual 1024 descriptors.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  // The soft limit is raised to at most 8192 and never lowered: with a soft limit of 1024 and a
  // hard limit of 4096, it becomes 4096.
  const rlim_t want = rl.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(rl.rlim_max, 8192);
  if (rl.rlim_cur < want) {
    rl.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

std::vector<std::string> DefaultConfigFiles() {
  std::vector<std::string> files{"/etc/tessor/bridge.conf"};
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // XDG_CONFIG_HOME is used only when it is absolute, then HOME; with neither, only the machine
  // file is listed.
  if (xdg != nullptr && xdg[0] == '/') files.push_back(std::string(xdg) + "/tessor/bridge.conf");
  else if (home != nullptr && home[0] == '/') files.push_back(std::string(home) + "/.config/tessor/bridge.conf");
  return files;
}

}  // namespace tessor::bridge
