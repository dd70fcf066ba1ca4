// The Asio adapter: a session against the simulator driven only by an
// io_context, and attach/detach around it.
#include "tessor/adapters/asio.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/adapters/AdapterSession.h"

namespace tessor::adaptertest {
namespace {

class AsioAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each simulator line posts an empty handler, which ends run_one_until
    // so that the waiting predicate is looked at again.
    m_session.Start([this] { boost::asio::post(m_io, [] {}); });
  }
  void TearDown() override {
    m_loop.Detach();
    m_session.Stop();
  }

  bool RunUntil(const std::function<bool()>& pred, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      m_io.restart();
      m_io.run_one_until(deadline);
    }
    return pred();
  }

  boost::asio::io_context m_io;  // outlives the simulator, which posts to it
  CAdapterSession m_session;
  tessor::adapters::AsioLoop m_loop{m_io};
};

TEST_F(AsioAdapterTest, SessionWithKeepAliveAndReconnectionRunsInsideTheIoContext) {
  ASSERT_TRUE(m_loop.Attach());
  EXPECT_TRUE(m_loop.Attach());  // again: no second binding
  m_session.RunSession([this](const std::function<bool()>& pred, int ms) { return RunUntil(pred, ms); });
}

TEST_F(AsioAdapterTest, DetachedLoopKeepsItsWorkAndDescriptorForTheNextAttach) {
  ASSERT_TRUE(m_loop.Attach());
  m_loop.Detach();
  EXPECT_FALSE(m_loop.IsAttached());
  // A send from another thread while detached: queued, and not run by the
  // io_context ...
  std::atomic<bool> answered{false};
  std::thread sender([&] {
    m_session.Ctl().SendWindowMessage(0x469 /* WM_DISCONNECTED */, 4);
    answered = true;
  });
  ASSERT_TRUE(WaitUntil([] { return tessor_loop_next_deadline_ms() == 0; }, WAIT_MS));
  m_io.restart();
  m_io.poll();
  EXPECT_TRUE(m_session.Events("Disconnected").empty());
  // ... but by the next attach, on the same (still open) descriptor.
  ASSERT_TRUE(m_loop.Attach());
  EXPECT_TRUE(RunUntil([&] { return !m_session.Events("Disconnected").empty() && answered.load(); }, WAIT_MS));
  sender.join();
}

}  // namespace
}  // namespace tessor::adaptertest
