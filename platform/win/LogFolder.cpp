// The log folder on Windows. %TEMP%\Tessor is under the user's profile,
// which only the user (and administrators) may write; a folder named by
// TESSOR_LOG_DIR or log_dir may be one for every user of the PC (a terminal
// server), so a folder whose owner is not this user is refused as on POSIX.
// Links are refused too: a folder or day file that is a reparse point
// (symbolic link, junction) gets no line.
#include <windows.h>
#include <aclapi.h>

#include <string.h>

#include <vector>

#include "platform/LogFolder.h"

namespace tessor::platform {

struct SLogFolderState {
  bool bRead = false;
  SLogFolders folders{};
  std::wstring parent;
  std::wstring folder;
  // The owners a folder of this user's may have, read once from the
  // process's token: its user, and the Administrators group when that is
  // the token's owner of new objects (an elevated administrator's folders
  // belong to the group).
  bool bOwnersRead = false;
  std::vector<unsigned char> user;
  std::vector<unsigned char> administrators;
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

// Copies the SID of one token information class (TokenUser or TokenOwner,
// whose structures both begin with the SID's pointer).
std::vector<unsigned char> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token, what, buf.data(), size, &size)) return {};
  PSID sid = *reinterpret_cast<PSID*>(buf.data());
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  const DWORD n = ::GetLengthSid(sid);
  std::vector<unsigned char> out(n);
  if (!::CopySid(n, out.data(), sid)) return {};
  return out;
}

void ReadOwners(SLogFolderState& st) {
  if (st.bOwnersRead) return;
  st.bOwnersRead = true;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  st.user = TokenSid(token, TokenUser);
  std::vector<unsigned char> owner = TokenSid(token, TokenOwner);
  ::CloseHandle(token);
  if (!owner.empty() && ::IsWellKnownSid(owner.data(), WinBuiltinAdministratorsSid)) st.administrators = owner;
}

bool SameSid(PSID sid, std::vector<unsigned char>& ours) {
  return !ours.empty() && ::EqualSid(sid, ours.data());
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

// Checks the folder itself, not what a link in its place points to: a real
// folder whose owner is this user. nullptr when it is, else why not.
const char* CheckFolder(SLogFolderState& st) {
  HANDLE h = ::CreateFileW(st.folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Why(::GetLastError());
  const char* why = nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    why = "it is a symbolic link or not a folder";
  } else if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                               &sd) != ERROR_SUCCESS ||
             owner == nullptr) {
    why = "its owner cannot be read";
  } else {
    ReadOwners(st);
    if (!SameSid(owner, st.user) && !SameSid(owner, st.administrators)) why = "it belongs to another user";
  }
  if (sd != nullptr) ::LocalFree(sd);
  ::CloseHandle(h);
  return why;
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
  if (!st.folders.bValid) return st.folders.pWhy;
  // Failures (it exists) are ignored. A parent shared by every user (the
  // folder's name holds the user) is the operator's to make.
  if (st.folders.bMakeParent) ::CreateDirectoryW(st.parent.c_str(), nullptr);
  ::CreateDirectoryW(st.folder.c_str(), nullptr);
  if (const char* why = CheckFolder(st)) return why;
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
