// The log folder on Windows: %TEMP%\Tessor is under the user's profile,
// which only the user (and administrators) may write, so there is no owner
// check; links are refused as on POSIX: a folder or day file that is a
// reparse point (symbolic link, junction) gets no line.
#include <windows.h>

#include <string.h>

#include "platform/LogFolder.h"

namespace tessor::platform {

struct SLogFolderState {
  bool bRead = false;
  SLogFolders folders{};
  std::wstring parent;
  std::wstring folder;
};

namespace {

std::wstring Wide(const char* utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 1) return std::wstring();
  std::wstring w(static_cast<size_t>(n - 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  return w;
}

void ReadFolders(SLogFolderState& st) {
  if (st.bRead) return;
  st.bRead = true;
  ReadLogFolders(&st.folders);
  st.parent = Wide(st.folders.szParent);
  st.folder = Wide(st.folders.szFolder);
}

// Says why the system's last error dropped the line (a fixed text).
const char* Why(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
      return "access is denied";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return "the folder cannot be made";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "the disk is full";
    case ERROR_SHARING_VIOLATION:
      return "the day's file is in use";
    default:
      return "the file cannot be opened";
  }
}

}  // namespace

SLogFolderState* LogFolderState() {
  static SLogFolderState* state = new SLogFolderState;
  return state;
}

const SLogFolders& LogFolders(SLogFolderState* st) {
  ReadFolders(*st);
  return st->folders;
}

const char* AppendLogLine(SLogFolderState* pst, const char* name, long, const char* data, size_t n) {
  SLogFolderState& st = *pst;
  ReadFolders(st);
  if (!st.folders.bValid) return "the path is too long";
  // Failures (it exists) are ignored.
  ::CreateDirectoryW(st.parent.c_str(), nullptr);
  ::CreateDirectoryW(st.folder.c_str(), nullptr);
  const DWORD attrs = ::GetFileAttributesW(st.folder.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Why(::GetLastError());
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return "it is a symbolic link or not a folder";
  const std::wstring path = st.folder + L"\\" + Wide(name);
  // The link itself is opened, never what it points to, so that it can be
  // refused below.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Why(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(h);
    return "the day's file is a symbolic link";
  }
  const char* why = nullptr;
  size_t off = 0;
  while (off < n) {
    DWORD w = 0;
    const DWORD chunk = n - off > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n - off);
    if (!::WriteFile(h, data + off, chunk, &w, nullptr) || w == 0) {
      why = w == 0 && ::GetLastError() == ERROR_SUCCESS ? "nothing could be written" : Why(::GetLastError());
      break;
    }
    off += w;
  }
  ::CloseHandle(h);
  return why;
}

std::string LogFilePath(SLogFolderState* st, const char* name) {
  ReadFolders(*st);
  return std::string(st->folders.szFolder) + "\\" + name;
}

void ReloadLogFolders(SLogFolderState* st) { st->bRead = false; }

}  // namespace tessor::platform
