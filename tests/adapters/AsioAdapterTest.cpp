// The Asio adapter: a session against the simulator driven only by an
// io_context, and attach/detach around it. Built twice: with Boost.Asio and
// with standalone Asio (TESSOR_ASIO_STANDALONE).
#include "tessor/adapters/asio.hpp"

#include <gtest/gtest.h>

#if defined(TESSOR_ASIO_STANDALONE)
#include <asio/post.hpp>
namespace net = ::asio;
#define ASIO_FIXTURE StandaloneAsioAdapterTest
#else
#include <boost/asio/post.hpp>
namespace net = ::boost::asio;
#define ASIO_FIXTURE AsioAdapterTest
#endif

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/adapters/AdapterSession.h"

namespace tessor::adaptertest {
namespace {

class ASIO_FIXTURE : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each simulator line posts an empty handler, which ends run_one_until
    // so that the waiting predicate is looked at again.
    m_session.Start([this] { net::post(m_io, [] {}); });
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

  net::io_context m_io;  // outlives the simulator, which posts to it
  CAdapterSession m_session;
  tessor::adapters::AsioLoop m_loop{m_io};
};

TEST_F(ASIO_FIXTURE, SessionWithKeepAliveAndReconnectionRunsInsideTheIoContext) {
  ASSERT_TRUE(m_loop.Attach());
  EXPECT_TRUE(m_loop.Attach());  // again: no second binding
  m_session.RunSession([this](const std::function<bool()>& pred, int ms) { return RunUntil(pred, ms); });
}

TEST_F(ASIO_FIXTURE, DetachedLoopKeepsItsWorkAndDescriptorForTheNextAttach) {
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
  EXPECT_TRUE(RunUntil([&] { return !m_session.Events("Disconnected").empty(); }, WAIT_MS));
  sender.join();
  EXPECT_TRUE(answered.load());
}

TEST_F(ASIO_FIXTURE, DetachFromInsideAnEventLeavesNoWaitBehind) {
  ASSERT_TRUE(m_loop.Attach());
  m_session.OnEvent([this] { m_loop.Detach(); });
  std::thread sender([&] { m_session.Ctl().SendWindowMessage(0x469 /* WM_DISCONNECTED */, 4); });
  ASSERT_TRUE(RunUntil([&] { return !m_session.Events("Disconnected").empty(); }, WAIT_MS));
  sender.join();
  EXPECT_FALSE(m_loop.IsAttached());
  // The cancelled waits end and nothing is re-armed: the io_context runs out of work.
  m_io.restart();
  m_io.poll();
  EXPECT_TRUE(m_io.stopped());
}

TEST_F(ASIO_FIXTURE, ControlDroppedOffItsHostThreadGoesAtTheNextDispatch) {
  ASSERT_TRUE(m_loop.Attach());
  m_session.DropOffThread([this](const std::function<bool()>& pred, int ms) { return RunUntil(pred, ms); });
}

// A handler's exception leaves io_context::run as Asio's own handlers'
// do; nothing of it stays for a later call, and the loop runs on.
TEST_F(ASIO_FIXTURE, HandlerExceptionComesOutOfIoRun) {
  ASSERT_TRUE(m_loop.Attach());
  m_session.Ctl().OnEvent([](const api::Event& e) {
    if (e.strName == "Disconnected" && e.args.at(0).Number() == 4) throw std::runtime_error("from the handler");
  });
  auto send = [this](intptr_t reason) {
    return std::thread([this, reason] { m_session.Ctl().SendWindowMessage(0x469 /* WM_DISCONNECTED */, reason); });
  };
  std::thread sender = send(4);
  try {
    m_io.restart();
    m_io.run_for(std::chrono::milliseconds(WAIT_MS));
    ADD_FAILURE() << "io.run() did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from the handler");
  }
  sender.join();
  EXPECT_NO_THROW(m_session.Ctl().Invoke("GetVersion"));
  std::thread again = send(5);
  EXPECT_TRUE(RunUntil([&] { return m_session.Events("Disconnected").size() == 2; }, WAIT_MS));
  again.join();
}

}  // namespace
}  // namespace tessor::adaptertest
