// Tessor loop adapter for Asio: runs the host loop of the calling thread
// inside an io_context, so that one thread serves the control and the
// program's own sockets and timers, with no busy polling.
//
//   boost::asio::io_context io;
//   auto ctl = tessor::api::Control::Create();
//   ctl->Activate();                         // this thread is the host thread
//   tessor::adapters::AsioLoop loop(io);
//   loop.Attach();                           // on the host thread
//   io.run();                                // on the host thread
//
// Boost.Asio by default; define TESSOR_ASIO_STANDALONE before including this
// header to use standalone Asio (<asio.hpp>, namespace asio) instead.
//
// The loop's descriptor turns readable when work is waiting or a timer is
// due; the adapter waits on it and dispatches. A steady_timer armed to the
// loop's next deadline backs the descriptor up (and dispatches again at once
// when work is still waiting after a dispatch).
//
// Exceptions: one thrown by a handler of the C++ layer (tessor.hpp) leaves
// the adapter's dispatch, so io_context::run (or run_one, poll...) throws it
// as Asio does for its own handlers; the adapter stays armed, and calling
// run again goes on.
//
// Threads: the host loop belongs to the thread that attaches it. Attach,
// Detach and io_context::run belong to that thread; an io_context run by
// several threads cannot drive it. Detach (or the destructor) before the
// io_context is destroyed; it leaves the loop's descriptor open.
#ifndef TESSOR_ADAPTERS_ASIO_HPP
#define TESSOR_ADAPTERS_ASIO_HPP

#include <chrono>
#include <memory>

#include "tessor/tessor.hpp"

#if defined(TESSOR_ASIO_STANDALONE)
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
namespace tessor::adapters::detail {
namespace net = ::asio;
using ErrorCode = std::error_code;
}  // namespace tessor::adapters::detail
#else
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
namespace tessor::adapters::detail {
namespace net = ::boost::asio;
using ErrorCode = ::boost::system::error_code;
}  // namespace tessor::adapters::detail
#endif

namespace tessor::adapters {

class AsioLoop {
 public:
  explicit AsioLoop(detail::net::io_context& io) : m_io(io) {}
  ~AsioLoop() { Detach(); }
  AsioLoop(const AsioLoop&) = delete;
  AsioLoop& operator=(const AsioLoop&) = delete;

  // Binds the calling thread's host loop to the io_context and runs the
  // work already due. False when the loop has no descriptor or the
  // descriptor cannot be registered; attaching twice is harmless.
  bool Attach() {
    if (m_pState) return true;
    const int fd = tessor_loop_fd();
    if (fd < 0) return false;
    auto state = std::make_shared<SState>(m_io);
    detail::ErrorCode ec;
    state->m_descriptor.assign(fd, ec);
    if (ec) return false;
    m_pState = state;
    Dispatch(state);
    return true;
  }

  // Unbinds the loop; pending waits end without dispatching. The loop keeps
  // its work and timers for the next Attach or another driver.
  void Detach() {
    if (!m_pState) return;
    std::shared_ptr<SState> state = std::move(m_pState);
    state->m_bAttached = false;  // a dispatch running now (Detach from an event) re-arms nothing
    state->m_timer.cancel();
    state->m_descriptor.release();  // cancels the wait; the descriptor stays the loop's
  }

  bool IsAttached() const { return m_pState != nullptr; }

 private:
  // Shared with the pending handlers, which may run after Detach. Host
  // thread only: the io_context runs there.
  struct SState {
    explicit SState(detail::net::io_context& io) : m_descriptor(io), m_timer(io) {}
    detail::net::posix::stream_descriptor m_descriptor;
    detail::net::steady_timer m_timer;
    bool m_bWaiting = false;  // a wait on the descriptor is pending
    bool m_bAttached = true;
  };

  static void Dispatch(const std::shared_ptr<SState>& state) {
    {
      const api::detail::CCatcherScope catcher;  // the handlers' exceptions wait for the line below
      tessor_loop_dispatch();
    }
    Rearm(state);
    // Armed again first: a handler's exception leaves through io.run().
    api::detail::RethrowPending();
  }

  static void Rearm(const std::shared_ptr<SState>& state) {
    if (!state->m_bAttached) return;
    std::weak_ptr<SState> weak = state;
    // The descriptor wait is restarted only once its handler has run; the
    // timer moves to the new deadline (which cancels its pending wait).
    if (!state->m_bWaiting) {
      state->m_bWaiting = true;
      state->m_descriptor.async_wait(detail::net::posix::stream_descriptor::wait_read,
                                     [weak](const detail::ErrorCode& ec) {
                                       std::shared_ptr<SState> s = weak.lock();
                                       if (!s) return;
                                       s->m_bWaiting = false;
                                       if (ec) return;
                                       Dispatch(s);
                                     });
    }
    const int next = tessor_loop_next_deadline_ms();
    if (next < 0) {
      state->m_timer.cancel();
      return;
    }
    state->m_timer.expires_after(std::chrono::milliseconds(next));
    state->m_timer.async_wait([weak](const detail::ErrorCode& ec) {
      std::shared_ptr<SState> s = weak.lock();
      if (!s || ec) return;
      Dispatch(s);
    });
  }

  detail::net::io_context& m_io;
  std::shared_ptr<SState> m_pState;  // null while detached
};

}  // namespace tessor::adapters

#endif  // TESSOR_ADAPTERS_ASIO_HPP
