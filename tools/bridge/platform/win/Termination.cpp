#include "tools/bridge/platform/Termination.h"

#include <windows.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tessor::bridge {

namespace {

// The console calls its handler on a thread of its own. g_lock guards the
// fields below; the handler posts to the io_context, which runs onEnd.
std::mutex g_lock;
boost::asio::io_context* g_pIo = nullptr;
std::shared_ptr<std::function<void()>> g_pOnEnd;
bool g_bAsked = false;
bool g_bEnded = false;  // the CTermination has gone: the process may end
std::condition_variable g_cvEnded;

// The system ends the process once the handler returns from a close,
// logoff or shutdown event: it waits for the bridge's own end, within the
// few seconds the system grants.
constexpr auto CLOSE_GRACE = std::chrono::seconds(4);

BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::unique_lock<std::mutex> lock(g_lock);
  if (g_pIo == nullptr) return FALSE;
  if (!g_bAsked) {
    g_bAsked = true;
    // Run under no lock, on io's thread; the call holds the function.
    boost::asio::post(*g_pIo, [onEnd = g_pOnEnd] { (*onEnd)(); });
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    g_cvEnded.wait_for(lock, CLOSE_GRACE, [] { return g_bEnded; });
  return TRUE;
}

}  // namespace

struct CTermination::SImpl {};

CTermination::CTermination(boost::asio::io_context& io, std::function<void()> onEnd)
    : m_p(std::make_unique<SImpl>()) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_pIo = &io;
    g_pOnEnd = std::make_shared<std::function<void()>>(std::move(onEnd));
    g_bAsked = false;
    g_bEnded = false;
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CTermination::~CTermination() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard<std::mutex> lock(g_lock);
  g_pIo = nullptr;
  g_pOnEnd = nullptr;
  g_bEnded = true;
  g_cvEnded.notify_all();
}

}  // namespace tessor::bridge
