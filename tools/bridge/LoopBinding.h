// Binds the host loop of this thread to an asio io_context: its descriptor
// is watched for readability and its next timer deadline is a steady_timer,
// and either runs the loop's dispatch. One thread serves both.
#pragma once

#include <tessor/tessor.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace tessor::bridge {

class CLoopBinding {
 public:
  explicit CLoopBinding(boost::asio::io_context& io) : m_fd(io), m_timer(io) {}
  ~CLoopBinding() { Stop(); }

  bool Start() {
    const int fd = tessor_loop_fd();
    if (fd < 0) return false;
    // The loop keeps its own descriptor; asio closes only its duplicate.
    const int dup = ::dup(fd);
    if (dup < 0) return false;
    m_fd.assign(dup);
    m_bRunning = true;
    Watch();
    Poke();
    return true;
  }

  void Stop() {
    m_bRunning = false;
    boost::system::error_code ec;
    m_timer.cancel();
    if (m_fd.is_open()) m_fd.close(ec);
  }

  // Re-arms the timer after anything that may have added or moved one.
  void Poke() {
    if (!m_bRunning) return;
    const int ms = tessor_loop_next_deadline_ms();
    if (ms < 0) {
      m_timer.cancel();
      return;
    }
    m_timer.expires_after(std::chrono::milliseconds(ms));
    m_timer.async_wait([this](const boost::system::error_code& ec) {
      if (ec || !m_bRunning) return;
      tessor_loop_dispatch();
      Poke();
    });
  }

 private:
  void Watch() {
    m_fd.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
      if (ec || !m_bRunning) return;
      tessor_loop_dispatch();
      Watch();
      Poke();
    });
  }

  boost::asio::posix::stream_descriptor m_fd;
  boost::asio::steady_timer m_timer;
  bool m_bRunning = false;
};

}  // namespace tessor::bridge
