#include "module/TessorApp.h"

#include <atomic>

#include "common/Log.h"
#include "common/RunFlag.h"
#include "link/NThread.h"
#include "platform/HostLoop.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tessor {

namespace {

// Trivially destructible, so that the second of the two end paths below
// can still test it after the app object itself has been destroyed.
std::atomic<bool> g_bModuleEnded{false};

// The one module object. Its destructor is the end path of a normal
// process exit (static destructors run before the library's fini array
// there); the destructor function below is the end path of dlclose (the
// fini array runs before the library's static destructors there).
CTessorApp g_theApp;

__attribute__((destructor)) void ModuleEnd() { CTessorApp::ExitInstance(); }

#if defined(_WIN32)
// Set when the process ends (not on FreeLibrary): the system has then
// stopped every other thread wherever it was.
std::atomic<bool> g_bProcessExiting{false};
#endif

}  // namespace

#if defined(_WIN32)
// Called by the runtime's entry point before its own detach work, which
// runs the static destructors and so ExitInstance.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) g_bProcessExiting = true;
  return TRUE;
}
#endif

CTessorApp::CTessorApp() { InitInstance(); }

CTessorApp::~CTessorApp() { ExitInstance(); }

bool CTessorApp::InitInstance() {
  g_bRun = true;
  return true;
}

int CTessorApp::ExitInstance() {
  if (g_bModuleEnded.exchange(true)) return 0;
#if defined(_WIN32)
  // Under the loader lock (DLL_PROCESS_DETACH): nothing here may wait for a
  // thread or take a lock that one of ours can hold. At a process exit the
  // other threads were stopped wherever they were, a receive thread maybe
  // inside the log or the loop's lock: only the flag is cleared. On
  // FreeLibrary no thread or window of this module exists (it is pinned
  // from the first one on: see platform/win/Thread.cpp), so nothing is to be
  // released or waited for, and the log's locks are free.
  g_bRun = false;
  if (!g_bProcessExiting.load()) WriteLog("ExitInstance - g_bRun set false");
  return 0;
#else
  WriteLog("ExitInstance - g_bRun set false");
  g_bRun = false;
  // Permanent: nothing of this module may wait on a host thread any more.
  platform::CancelAllSends();
  WakeAllLinkThreads();
  return JoinAllLinkThreads(MODULE_END_JOIN_MS);
#endif
}

bool CTessorApp::HasEnded() { return g_bModuleEnded.load(); }

}  // namespace tessor
