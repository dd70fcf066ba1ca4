// A Windows host that loads tessor.dll itself (LoadLibrary), for what
// happens as the library goes away:
//   unload        on a thread of its own: a control connected to a loopback
//                 peer, DisconnectFromORV (its link-state notice queues a
//                 wake-up on the thread's loop window), destroy, FreeLibrary;
//                 then the thread dispatches its messages and exits.
//   exit-logging  a receive thread writes log lines in a loop (the peer
//                 floods it with record-type changes); the log hook holds
//                 that thread inside its lock when the process exits, as a
//                 thread the system stops mid-line would.
// The program runs itself as a child for either and says how the child
// ended: a crash, or a hang at process exit (30 s), fails.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tessor/tessor.h"
#include "tests/support/TestPeer.h"

namespace {

using tessor::CTestPeer;

struct SApi {
  HMODULE hLib = nullptr;
  decltype(&tessor_create) create = nullptr;
  decltype(&tessor_activate) activate = nullptr;
  decltype(&tessor_destroy) destroy = nullptr;
  decltype(&tessor_invoke) invoke = nullptr;
  decltype(&tessor_loop_run_until) runUntil = nullptr;
  decltype(&tessor_set_log_hook) setLogHook = nullptr;

  template <typename T>
  void Resolve(T& fn, const char* name) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(hLib, name)));
  }

  bool Load() {
    hLib = ::LoadLibraryW(L"tessor.dll");
    if (hLib == nullptr) return false;
    Resolve(create, "tessor_create");
    Resolve(activate, "tessor_activate");
    Resolve(destroy, "tessor_destroy");
    Resolve(invoke, "tessor_invoke");
    Resolve(runUntil, "tessor_loop_run_until");
    Resolve(setLogHook, "tessor_set_log_hook");
    return create && activate && destroy && invoke && runUntil && setLogHook;
  }

  tessor_control* Connected(uint16_t port) const {
    tessor_control* p = nullptr;
    if (create(TESSOR_PROGID_CONTROL, &p) != TESSOR_OK || activate(p) != TESSOR_OK) return nullptr;
    const tessor_value args[] = {{TESSOR_TEXT, 0, "127.0.0.1"}, {TESSOR_I2, static_cast<int16_t>(port), nullptr}};
    tessor_value r{};
    if (invoke(p, "ConnectToORV", args, 2, &r) != TESSOR_OK || r.i != 1) return nullptr;
    return p;
  }
};

constexpr int WAIT_MS = 10000;

int Fail(const char* what) {
  std::fprintf(stderr, "FAIL: %s\n", what);
  return 1;
}

int Unload() {
  CTestPeer peer;
  if (!peer.Listen()) return Fail("listen");
  int rc = 0;
  std::thread host([&] {
    SApi api;
    if (!api.Load()) {
      rc = Fail("LoadLibrary tessor.dll");
      return;
    }
    tessor_control* p = api.Connected(peer.Port());
    if (p == nullptr || !peer.WaitAccepted(1, WAIT_MS)) {
      rc = Fail("connect");
      return;
    }
    tessor_value r{};
    if (api.invoke(p, "DisconnectFromORV", nullptr, 0, &r) != TESSOR_OK || api.destroy(p) != TESSOR_OK) {
      rc = Fail("disconnect and destroy");
      return;
    }
    ::FreeLibrary(api.hLib);
    // What the thread had queued is dispatched by the host's own loop.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  });  // ... and the thread exits
  host.join();
  peer.Stop();
  if (rc == 0) std::printf("unloaded; the thread exited\n");
  return rc;
}

// The log hook: on a receive thread it counts the lines, and from the
// twentieth on it keeps that thread inside the call for good.
std::atomic<DWORD> g_nMainThread{0};
std::atomic<int> g_nReceiveLines{0};

void HoldingHook(void*, const char*) {
  if (::GetCurrentThreadId() == g_nMainThread.load()) return;
  if (++g_nReceiveLines >= 20) ::Sleep(INFINITE);
}

int ExitLogging() {
  g_nMainThread = ::GetCurrentThreadId();
  CTestPeer peer;
  if (!peer.Listen()) return Fail("listen");
  SApi api;
  if (!api.Load()) return Fail("LoadLibrary tessor.dll");
  api.setLogHook(&HoldingHook, nullptr);
  tessor_control* p = api.Connected(peer.Port());
  if (p == nullptr || !peer.WaitAccepted(1, WAIT_MS)) return Fail("connect");
  // C_RECORD_TYPE_CHANGED (96, 42 bytes): the receive thread logs each one.
  for (int i = 0; i < 200; ++i) {
    peer.Send(CTestPeer::Packet(96, 42, [i](uint8_t* b) {
      b[40] = static_cast<uint8_t>(i & 0xFF);
      b[41] = 0;
    }));
  }
  auto held = [](void*) -> int { return g_nReceiveLines.load() >= 20 ? 1 : 0; };
  if (api.runUntil(held, nullptr, WAIT_MS) == 0) return Fail("the receive thread's lines");
  std::printf("exiting while a receive thread is inside the log\n");
  std::fflush(stdout);
  // The process ends with the control, its link and that thread still there.
  ::ExitProcess(0);
}

// Runs this program again with the mode and --child, and judges the child
// by its exit code, as the system gives it: under Wine a crash can still
// end the outer program with 0.
int RunChild(const char* self, const char* mode) {
  char cmd[MAX_PATH + 64];
  std::snprintf(cmd, sizeof(cmd), "\"%s\" %s --child", self, mode);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return Fail("CreateProcess");
  const DWORD waited = ::WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 0;
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 99);
    std::printf("%s: the child did not end within 30 s\n", mode);
    return 1;
  }
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (code != 0) {
    std::printf("%s: the child ended with 0x%lx\n", mode, static_cast<unsigned long>(code));
    return 1;
  }
  std::printf("%s: the child ended cleanly\n", mode);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = argc == 3 && std::strcmp(argv[2], "--child") == 0;
  if (argc >= 2 && (std::strcmp(argv[1], "unload") == 0 || std::strcmp(argv[1], "exit-logging") == 0)) {
    if (!child) return RunChild(argv[0], argv[1]);
    return std::strcmp(argv[1], "unload") == 0 ? Unload() : ExitLogging();
  }
  std::fprintf(stderr, "usage: %s unload|exit-logging\n", argv[0]);
  return 2;
}
