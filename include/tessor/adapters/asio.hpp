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
// due; the adapter waits on it and dispatches. On Windows it waits on the
// loop's event handle (tessor_loop_handle) with windows::object_handle in
// the same way. A steady_timer armed to the loop's next deadline backs the
// wait up (and dispatches again at once when work is still waiting after a
// dispatch).
//
// Exceptions: one thrown by a handler of the C++ layer (tessor.hpp) leaves
// the adapter's dispatch, so io_context::run (or run_one, poll...) throws it
// as Asio does for its own handlers; the adapter stays armed, and calling
// run again goes on.
//
// Threads: the host loop belongs to the thread that attaches it. Attach,
// Detach and io_context::run belong to that thread; an io_context run by
// several threads cannot drive it. Detach (or the destructor) before the
// io_context is destroyed; it leaves the loop's descriptor (or handle) open.
#ifndef TESSOR_ADAPTERS_ASIO_HPP
#define TESSOR_ADAPTERS_ASIO_HPP

#include <chrono>
#include <memory>
#include <utility>

#include "tessor/tessor.hpp"

#if defined(TESSOR_ASIO_STANDALONE)
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#if defined(_WIN32)
#include <asio/windows/object_handle.hpp>
#else
#include <asio/posix/stream_descriptor.hpp>
#endif
namespace tessor::adapters::detail {
namespace net = ::asio;
using ErrorCode = std::error_code;
}  // namespace tessor::adapters::detail
#else
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#if defined(_WIN32)
#include <boost/asio/windows/object_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif
namespace tessor::adapters::detail {
namespace net = ::boost::asio;
using ErrorCode = ::boost::system::error_code;
}  // namespace tessor::adapters::detail
#endif

namespace tessor::adapters::detail {
#if defined(_WIN32)
// The loop's event handle. The object_handle closes what it holds, so it
// holds a duplicate: the loop's own handle stays open for the next Attach.
class LoopWaiter {
 public:
  explicit LoopWaiter(net::io_context& io) : m_handle(io) {}
  bool Assign() {
    void* const loop = tessor_loop_handle();
    if (loop == nullptr) return false;
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), static_cast<HANDLE>(loop), ::GetCurrentProcess(), &dup, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
      return false;
    ErrorCode ec;
    m_handle.assign(dup, ec);
    if (ec) {
      ::CloseHandle(dup);
      return false;
    }
    return true;
  }
  void Release() {
    ErrorCode ec;
    m_handle.close(ec);  // cancels the wait; closes only the duplicate
  }
  template <class Handler>
  void AsyncWait(Handler&& h) {
    m_handle.async_wait(std::forward<Handler>(h));
  }

 private:
  net::windows::object_handle m_handle;
};
#else
// The loop's descriptor, registered without being owned.
class LoopWaiter {
 public:
  explicit LoopWaiter(net::io_context& io) : m_descriptor(io) {}
  bool Assign() {
    const int fd = tessor_loop_fd();
    if (fd < 0) return false;
    ErrorCode ec;
    m_descriptor.assign(fd, ec);
    return !ec;
  }
  void Release() { m_descriptor.release(); }  // cancels the wait; the descriptor stays the loop's
  template <class Handler>
  void AsyncWait(Handler&& h) {
    m_descriptor.async_wait(net::posix::stream_descriptor::wait_read, std::forward<Handler>(h));
  }

 private:
  net::posix::stream_descriptor m_descriptor;
};
#endif
}  // namespace tessor::adapters::detail

namespace tessor::adapters {

class AsioLoop {
 public:
  explicit AsioLoop(detail::net::io_context& io) : m_io(io) {}
  ~AsioLoop() { Detach(); }
  AsioLoop(const AsioLoop&) = delete;
  AsioLoop& operator=(const AsioLoop&) = delete;

  // Binds the calling thread's host loop to the io_context and runs the
  // work already due. False when the loop has no descriptor (no handle on
  // Windows) or it cannot be registered; attaching twice is harmless.
  bool Attach() {
    if (m_pState) return true;
    auto state = std::make_shared<SState>(m_io);
    if (!state->m_waiter.Assign()) return false;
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
    state->m_waiter.Release();
  }

  bool IsAttached() const { return m_pState != nullptr; }

 private:
  // Shared with the pending handlers, which may run after Detach. Host
  // thread only: the io_context runs there.
  struct SState {
    explicit SState(detail::net::io_context& io) : m_waiter(io), m_timer(io) {}
    detail::LoopWaiter m_waiter;
    detail::net::steady_timer m_timer;
    bool m_bWaiting = false;  // a wait on the descriptor (handle) is pending
    bool m_bAttached = true;
  };

  static void Dispatch(const std::shared_ptr<SState>& state) {
    {
      const api::detail::CCatcherScope catcher(true);  // the handlers' exceptions wait for the line below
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
      state->m_waiter.AsyncWait([weak](const detail::ErrorCode& ec) {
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
