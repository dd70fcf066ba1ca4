#include "tools/bridge/platform/Process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tessor::bridge {

const char CONFIG_FILES_TEXT[] = "%ProgramData%\\Tessor\\bridge.conf and %APPDATA%\\Tessor\\bridge.conf";
const char LOG_DIR_TEXT[] = "%TEMP%\\Tessor";
const char LOG_DIR_SEPARATORS[] = "\\/";

namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// A folder named by the environment, when it is set and absolute.
std::filesystem::path EnvFolder(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr || value[0] == L'\0') return {};
  std::filesystem::path p(value);
  return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace

void PrepareProcess() {
  // The C runtime here has no line buffering (_IOLBF is full buffering):
  // unbuffered, so that each line leaves as it is written. Winsock raises
  // no signal for a closed peer, and its sockets have no descriptor limit.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::filesystem::path ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

void SetEnvironment(const char* name, const std::string& value) {
  // The wide environment, so that a folder outside the ANSI code page
  // reaches the library's _wgetenv intact.
  ::_wputenv_s(Wide(name).c_str(), Wide(value).c_str());
}

std::vector<std::string> DefaultConfigFiles() {
  std::vector<std::string> files;
  std::filesystem::path machine = EnvFolder(L"ProgramData");
  if (machine.empty()) machine = L"C:\\ProgramData";
  files.push_back((machine / L"Tessor" / L"bridge.conf").string());
  const std::filesystem::path user = EnvFolder(L"APPDATA");
  if (!user.empty()) files.push_back((user / L"Tessor" / L"bridge.conf").string());
  return files;
}

}  // namespace tessor::bridge
