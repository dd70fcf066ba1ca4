#include "platform/LogFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FolderWatch.h"

namespace tessor::platform {

namespace {
uid_t OurUid() {
  static const uid_t uid = ::geteuid();
  return uid;
}
}  // namespace

// Each line makes the two folders (the folder's parent, then the folder),
// opens the day's file, writes and closes it. The folders are made and the
// file opened relative to descriptors of their parents, held between
// lines, so that a line walks no long path; the folder's descriptor is
// opened with O_NOFOLLOW and checked to be a real directory of our own, so
// the folder checked is the folder written to. The descriptors are opened
// again from the paths when a folder had to be made anew, when the file
// cannot be opened, at the first line of every second, and at the line
// after the kernel reported a held folder moved away or removed (one
// read that does not block per line), so a folder replaced by an
// archiving script gets the very next line.
struct SLogFolderState {
  bool bRead = false;  // folders read from the environment
  SLogFolders folders{};
  char szGrand[LOG_FOLDER_MAX] = {};   // the parent's parent
  const char* pParentName = ".";       // the parent, inside szGrand
  const char* pFolderName = ".";       // the folder, inside the parent
  int nGrandFd = -1;
  int nParentFd = -1;
  int nFolderFd = -1;           // checked: a real directory of our own (O_PATH)
  bool bFolderPrivate = false;  // nobody else may make or replace files in it
  long nCheckedSecond = -1;     // the local second of the last opening
  char szCheckedFile[20] = {};  // the file last checked in this folder ("": none)
  SFolderWatch watch;           // the folder (slot 0) and its parent (slot 1)
  const char* pFolderWhy = "";  // why the folder last failed to open ("": it opened)
};

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void DropFolders(SLogFolderState& st) {
  CloseFd(st.nGrandFd);
  CloseFd(st.nParentFd);
  CloseFd(st.nFolderFd);
  st.nCheckedSecond = -1;
}

// The last part of a path that has no trailing slash ("." for "/").
const char* BaseName(const char* path) {
  const char* slash = ::strrchr(path, '/');
  if (slash == nullptr) return path;
  return slash[1] != '\0' ? slash + 1 : ".";
}

void ReadFolders(SLogFolderState& st) {
  if (st.bRead) return;
  st.bRead = true;
  ReadLogFolders(&st.folders);
  const char* parent = st.folders.szParent;
  const char* slash = ::strrchr(parent, '/');
  if (slash == nullptr || slash == parent) {
    ::strcpy(st.szGrand, slash == nullptr ? "." : "/");
  } else {
    ::memcpy(st.szGrand, parent, static_cast<size_t>(slash - parent));
    st.szGrand[slash - parent] = '\0';
  }
  st.pParentName = BaseName(parent);
  // The folder inside its parent; a folder that does not lie directly in
  // the parent text (a relative one) is only ever used by its whole path.
  const size_t np = ::strlen(parent);
  const char* folder = st.folders.szFolder;
  st.pFolderName = (::strncmp(folder, parent, np) == 0 && (folder[np] == '/' || parent[np - 1] == '/'))
                       ? BaseName(folder)
                       : nullptr;
}

void OpenFolder(SLogFolderState& st) {
  CloseFd(st.nFolderFd);
  st.szCheckedFile[0] = '\0';
  st.bFolderPrivate = false;
  // O_PATH: another user's folder (mode 0700) cannot be read, but it can
  // be opened this way, so that it is told apart by its owner rather than
  // by a bare "Permission denied".
  const int fd = st.nParentFd >= 0 && st.pFolderName != nullptr
                     ? ::openat(st.nParentFd, st.pFolderName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : ::open(st.folders.szFolder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    st.pFolderWhy = errno == ELOOP || errno == ENOTDIR ? "it is a symbolic link or not a folder" : ::strerror(errno);
    return;
  }
  struct stat s;
  if (::fstat(fd, &s) != 0 || !S_ISDIR(s.st_mode) || s.st_uid != OurUid()) {
    st.pFolderWhy = "it belongs to another user";
    ::close(fd);
    return;
  }
  st.pFolderWhy = "";
  st.nFolderFd = fd;
  st.bFolderPrivate = (s.st_mode & 022) == 0;
  WatchHeldFolder(&st.watch, 0, fd);
}

void OpenParent(SLogFolderState& st) {
  CloseFd(st.nParentFd);
  st.nParentFd = ::open(st.folders.szParent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  WatchHeldFolder(&st.watch, 1, st.nParentFd);
}

void OpenAll(SLogFolderState& st, long second) {
  CloseFd(st.nGrandFd);
  st.nGrandFd = ::open(st.szGrand, O_PATH | O_DIRECTORY | O_CLOEXEC);
  OpenParent(st);
  OpenFolder(st);
  st.nCheckedSecond = second;
}

// Makes a folder in its held parent, or by its whole path without one;
// true when it was made now (it did not exist).
bool MakeFolder(int parentFd, const char* name, const char* path) {
  if (parentFd >= 0 && name != nullptr) return ::mkdirat(parentFd, name, 0700) == 0;
  return ::mkdir(path, 0700) == 0;
}

int OpenFile(SLogFolderState& st, const char* name) {
  if (st.nFolderFd < 0) return -1;
  return ::openat(st.nFolderFd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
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

const char* AppendLogLine(SLogFolderState* pst, const char* name, long second, const char* data, size_t n) {
  SLogFolderState& st = *pst;
  ReadFolders(st);
  if (!st.folders.bValid) return st.folders.pWhy;
  // The read comes first so that its news is consumed on a new second too.
  if (HeldFolderChanged(&st.watch) || second != st.nCheckedSecond) OpenAll(st, second);
  // Failures (it exists) are ignored; a folder made anew is opened anew.
  if (st.folders.bMakeParent && MakeFolder(st.nGrandFd, st.pParentName, st.folders.szParent)) {
    OpenParent(st);
    OpenFolder(st);
  }
  if (MakeFolder(st.nParentFd, st.pFolderName, st.folders.szFolder) || st.nFolderFd < 0) OpenFolder(st);
  if (st.nFolderFd < 0) return st.pFolderWhy;  // not a real folder of ours: dropped
  int fd = OpenFile(st, name);
  if (fd < 0 && errno != ELOOP) {
    // A folder we hold was removed or replaced meanwhile: look again.
    OpenAll(st, second);
    fd = OpenFile(st, name);
  }
  if (fd < 0) return errno == ELOOP ? "the day's file is a symbolic link" : ::strerror(errno);
  // The file itself (regular, ours, private) is checked when its folder was
  // opened (at least once a second) and whenever someone else could have
  // put it there: in a folder that is ours and closed to others, nobody
  // else can make or replace a file between two checks.
  if (!st.bFolderPrivate || ::strcmp(st.szCheckedFile, name) != 0) {
    struct stat s;
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != OurUid()) {
      ::close(fd);
      return "the day's file is not a file of this user";
    }
    if ((s.st_mode & 077) != 0) ::fchmod(fd, 0600);  // the lines carry customer data
    ::memcpy(st.szCheckedFile, name, sizeof(st.szCheckedFile));
  }
  const char* why = nullptr;
  size_t off = 0;
  while (off < n) {
    ssize_t w = ::write(fd, data + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      why = w < 0 ? ::strerror(errno) : "nothing could be written";  // a full disk
      // Part of the line went in (a full disk fills its last block first):
      // cut it off, so that no line is split and the next one starts whole.
      const off_t end = off > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
      if (end >= static_cast<off_t>(off) && ::ftruncate(fd, end - static_cast<off_t>(off)) != 0) why = ::strerror(errno);
      break;
    }
    off += static_cast<size_t>(w);
  }
  ::close(fd);
  return why;
}

std::string LogFilePath(SLogFolderState* st, const char* name) {
  ReadFolders(*st);
  return std::string(st->folders.szFolder) + "/" + name;
}

void ReloadLogFolders(SLogFolderState* st) {
  DropFolders(*st);
  st->bRead = false;
}

}  // namespace tessor::platform
