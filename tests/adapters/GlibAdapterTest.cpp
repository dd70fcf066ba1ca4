// The GLib adapter: a session against the simulator driven only by a
// GMainLoop on its own context, and attach/detach around it.
#include "tessor/adapters/glib.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/adapters/AdapterSession.h"

extern "C" {
GSource* AttachFromC(GMainContext* context);
void DetachFromC(GSource* source);
}

namespace tessor::adaptertest {
namespace {

class GlibAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pContext = g_main_context_new();
    g_main_context_push_thread_default(m_pContext);
    m_pLoop = g_main_loop_new(m_pContext, FALSE);
    // Each simulator line and each event looks at the waiting predicate
    // again. A simulator line wakes the context through a pipe rather than
    // g_main_context_invoke: GLib's own locks are invisible to
    // ThreadSanitizer, a pipe's write and read are not.
    ASSERT_EQ(::pipe2(m_fdWake, O_NONBLOCK | O_CLOEXEC), 0);
    m_pWakeSource = g_unix_fd_source_new(m_fdWake[0], G_IO_IN);
    g_source_set_callback(m_pWakeSource, G_SOURCE_FUNC(&GlibAdapterTest::WakeCb), this, nullptr);
    g_source_attach(m_pWakeSource, m_pContext);
    m_session.Start([this] {
      const char byte = 1;
      (void)!::write(m_fdWake[1], &byte, 1);  // a full pipe already wakes
    });
    m_session.OnEvent([this] { Check(); });
  }
  void TearDown() override {
    DetachFromC(m_pSource);
    m_session.Stop();
    while (g_main_context_iteration(m_pContext, FALSE)) {
    }
    g_main_loop_unref(m_pLoop);
    g_source_destroy(m_pWakeSource);
    g_source_unref(m_pWakeSource);
    ::close(m_fdWake[0]);
    ::close(m_fdWake[1]);
    g_main_context_pop_thread_default(m_pContext);
    g_main_context_unref(m_pContext);
  }

  static gboolean WakeCb(gint fd, GIOCondition, gpointer self) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    static_cast<GlibAdapterTest*>(self)->Check();
    return G_SOURCE_CONTINUE;
  }
  void Check() {
    if (m_pPred != nullptr && (*m_pPred)()) g_main_loop_quit(m_pLoop);
  }
  static gboolean QuitCb(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  // Runs the main loop until pred() holds or ms pass.
  bool RunUntil(const std::function<bool()>& pred, int ms) {
    if (pred()) return true;
    GSource* dog = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(dog, &GlibAdapterTest::QuitCb, m_pLoop, nullptr);
    g_source_attach(dog, m_pContext);
    m_pPred = &pred;
    g_main_loop_run(m_pLoop);
    m_pPred = nullptr;
    g_source_destroy(dog);
    g_source_unref(dog);
    return pred();
  }

  GMainContext* m_pContext = nullptr;  // outlives the simulator, which invokes on it
  GMainLoop* m_pLoop = nullptr;
  int m_fdWake[2] = {-1, -1};          // simulator thread writes, host thread reads
  GSource* m_pWakeSource = nullptr;    // host thread
  CAdapterSession m_session;
  GSource* m_pSource = nullptr;
  const std::function<bool()>* m_pPred = nullptr;  // while RunUntil runs
};

TEST_F(GlibAdapterTest, SessionWithKeepAliveAndReconnectionRunsInsideAGMainLoop) {
  m_pSource = AttachFromC(m_pContext);
  ASSERT_NE(m_pSource, nullptr);
  m_session.RunSession([this](const std::function<bool()>& pred, int ms) { return RunUntil(pred, ms); });
}

TEST_F(GlibAdapterTest, DetachedLoopKeepsItsWorkAndDescriptorForTheNextAttach) {
  m_pSource = AttachFromC(m_pContext);
  ASSERT_NE(m_pSource, nullptr);
  DetachFromC(m_pSource);
  m_pSource = nullptr;
  // A send from another thread while detached: queued, and not run by the
  // context ...
  std::atomic<bool> answered{false};
  std::thread sender([&] {
    m_session.Ctl().SendWindowMessage(0x469 /* WM_DISCONNECTED */, 4);
    answered = true;
  });
  ASSERT_TRUE(WaitUntil([] { return tessor_loop_next_deadline_ms() == 0; }, WAIT_MS));
  while (g_main_context_iteration(m_pContext, FALSE)) {
  }
  EXPECT_TRUE(m_session.Events("Disconnected").empty());
  // ... but by the next attach, on the same (still open) descriptor.
  m_pSource = AttachFromC(m_pContext);
  ASSERT_NE(m_pSource, nullptr);
  EXPECT_TRUE(RunUntil([&] { return !m_session.Events("Disconnected").empty(); }, WAIT_MS));
  sender.join();
  EXPECT_TRUE(answered.load());
}

TEST_F(GlibAdapterTest, ControlDroppedOffItsHostThreadGoesAtTheNextDispatch) {
  m_pSource = AttachFromC(m_pContext);
  ASSERT_NE(m_pSource, nullptr);
  m_session.DropOffThread([this](const std::function<bool()>& pred, int ms) { return RunUntil(pred, ms); });
}

// GLib's C frames carry no C++ exception: a handler's goes to the stray
// handler at once, and no later call throws it.
TEST_F(GlibAdapterTest, HandlerExceptionGoesToTheStrayHandlerNotALaterCall) {
  m_pSource = AttachFromC(m_pContext);
  ASSERT_NE(m_pSource, nullptr);
  std::vector<std::string> stray;
  api::SetStrayExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      stray.push_back(x.what());
    }
    g_main_loop_quit(m_pLoop);
  });
  m_session.Ctl().OnEvent([](const api::Event& e) {
    if (e.strName == "Disconnected") throw std::runtime_error("from the handler");
  });
  std::thread sender([this] { m_session.Ctl().SendWindowMessage(0x469 /* WM_DISCONNECTED */, 4); });
  EXPECT_TRUE(RunUntil([&] { return !stray.empty(); }, WAIT_MS));
  sender.join();
  api::SetStrayExceptionHandler({});
  EXPECT_EQ(stray, std::vector<std::string>{"from the handler"});
  EXPECT_NO_THROW(m_session.Ctl().Invoke("GetVersion"));
}

}  // namespace
}  // namespace tessor::adaptertest
